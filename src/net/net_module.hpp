// The network side of the program (HTTP transport, log broker client, image
// archive writer) lives in a private shared module, lib/kesu/kesu-net.so
// beside the program's prefix, so that commands which never talk to the hub
// start without loading libcurl, the NATS client, OpenSSL or libzip. The
// program loads it on first use; hub::Send, hub::OpenExchange,
// ConnectLogStream and zipDirectory keep their declarations and forward to it.
#pragma once

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <memory>
#include <string>

#include "cmd/show/logs/log_stream.hpp"
#include "hub/exchange.hpp"
#include "hub/transport.hpp"

namespace kesu::net {

inline constexpr const char* kModuleFile = "kesu-net.so";
inline constexpr const char* kEntrySymbol = "kesu_net_interface";
inline constexpr unsigned kInterfaceVersion = 2;

// What the module hands over. The sizes guard against a module built from
// other headers than the program (a stale file left by an older install).
struct Interface {
  unsigned version = kInterfaceVersion;
  size_t requestSize = sizeof(hub::HttpRequest);
  size_t responseSize = sizeof(hub::HttpResponse);
  size_t eventsSize = sizeof(cmd::show::logs::LogStreamEvents);

  std::expected<hub::HttpResponse, std::string> (*send)(const hub::HttpRequest&) = nullptr;
  std::expected<std::unique_ptr<cmd::show::logs::LogStream>, std::string> (*connectLogStream)(
      const std::string& address, const std::string& token, cmd::show::logs::LogStreamEvents events) = nullptr;
  std::expected<void, std::string> (*zipDirectory)(const std::string& directory,
                                                   const std::string& archivePath) = nullptr;
  std::unique_ptr<hub::Exchange> (*openExchange)(size_t connections) = nullptr;
};

using EntryFunction = const Interface* (*)();

// The module's path for a program at `executable`: the installed layout
// (<prefix>/bin/kesu, <prefix>/lib/kesu/) first, then the build tree's
// (build/kesu, build/lib/kesu/). When neither file exists, the installed one.
std::string ModulePath(const std::string& executable);

// The loaded module. On the first call it is loaded; when it is missing or
// broken, one line naming the file goes to standard error and the process
// ends with exit status 1.
const Interface& Module();

// The streams a failed load is reported on: `out` is flushed first, the line
// goes to `err` (the process's Io, handed over before any command runs).
// Without them, the line is written to descriptor 2 directly.
void ReportLoadFailureOn(std::ostream& out, std::ostream& err);

}  // namespace kesu::net
