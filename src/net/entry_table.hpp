// The network module's entry table: what lib/kesu/kesu-net.so hands the
// program through its one exported symbol. The program (net/loader.cpp) and
// the module (net/module/entry.cpp) both compile against this header; the
// loader checks the version and the sizes of the records that cross, so a
// module built from other headers (a stale file left by an older install) is
// refused instead of called.
//
// How it grows: a new capability is a new pointer at the end of Interface and
// a step of kInterfaceVersion; its program-side function is declared beside
// the others in net/ and defined in net/loader.cpp, its body lives in
// net/module/ under another name. Several requests in flight
// (net/exchange.hpp) arrived that way: entries that open an exchange (an
// opaque handle the module owns), start a request on it, wait for
// completions and close it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "net/exchange.hpp"
#include "net/http.hpp"
#include "net/log_stream.hpp"

namespace kesu::net {

inline constexpr const char* kModuleFile = "kesu-net.so";
inline constexpr const char* kEntrySymbol = "kesu_net_interface";
inline constexpr unsigned kInterfaceVersion = 3;

struct Interface {
  unsigned version = kInterfaceVersion;
  size_t requestSize = sizeof(HttpRequest);
  size_t responseSize = sizeof(HttpResponse);
  size_t eventsSize = sizeof(LogStreamEvents);

  std::expected<HttpResponse, std::string> (*send)(const HttpRequest&) = nullptr;
  std::expected<std::unique_ptr<LogStream>, std::string> (*connectLogStream)(const std::string& address,
                                                                             const std::string& token,
                                                                             LogStreamEvents events) = nullptr;
  std::expected<void, std::string> (*zipDirectory)(const std::string& directory,
                                                   const std::string& archivePath) = nullptr;
  ExchangeHandle* (*openExchange)(const ExchangeOptions& options) = nullptr;
  void (*startOnExchange)(ExchangeHandle* handle, uint64_t id, HttpRequest request) = nullptr;
  std::vector<Completion> (*waitOnExchange)(ExchangeHandle* handle, int64_t mostMilliseconds) = nullptr;
  void (*closeExchange)(ExchangeHandle* handle) = nullptr;
};

using EntryFunction = const Interface* (*)();

}  // namespace kesu::net
