// Loading the network module, and the program's side of the functions it
// provides.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <system_error>

#include "image/zip_directory.hpp"
#include "net/net_module.hpp"

namespace kesu::net {

namespace {

std::string executablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// Where a failed load is reported; see ReportLoadFailureOn.
std::ostream* failureOut = nullptr;
std::ostream* failureErr = nullptr;

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  const std::string line = "Error: cannot load the network module " + path + ": " + reason + "\n";
  if (failureErr != nullptr) {
    failureOut->flush();
    *failureErr << line << std::flush;
  } else {
    // Nobody handed streams over: the line goes straight to descriptor 2.
    for (std::string_view rest = line; !rest.empty();) {
      const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
  std::exit(1);
}

const Interface& load() {
  const std::string path = ModulePath(executablePath());
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::string reason = ::dlerror();
    // dlerror repeats the path in front of its reason.
    if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
    fail(path, reason);
  }
  auto entry = reinterpret_cast<EntryFunction>(::dlsym(handle, kEntrySymbol));
  if (entry == nullptr) fail(path, std::string("no symbol ") + kEntrySymbol);
  const Interface* module = entry();
  const Interface expected;
  if (module == nullptr || module->version != expected.version || module->requestSize != expected.requestSize ||
      module->responseSize != expected.responseSize || module->eventsSize != expected.eventsSize ||
      module->send == nullptr || module->connectLogStream == nullptr || module->zipDirectory == nullptr ||
      module->openExchange == nullptr) {
    fail(path, "built for another version of kesu");
  }
  return *module;  // never unloaded: its code may run until the process ends
}

}  // namespace

std::string ModulePath(const std::string& executable) {
  const std::filesystem::path directory = std::filesystem::path(executable).parent_path();
  const std::filesystem::path installed = (directory / ".." / "lib" / "kesu" / kModuleFile).lexically_normal();
  const std::filesystem::path buildTree = directory / "lib" / "kesu" / kModuleFile;
  std::error_code error;
  if (!std::filesystem::exists(installed, error) && std::filesystem::exists(buildTree, error)) {
    return buildTree.string();
  }
  return installed.string();
}

void ReportLoadFailureOn(std::ostream& out, std::ostream& err) {
  failureOut = &out;
  failureErr = &err;
}

const Interface& Module() {
  static const Interface& module = load();
  return module;
}

}  // namespace kesu::net

namespace kesu::hub {
std::expected<HttpResponse, std::string> Send(const HttpRequest& request) { return net::Module().send(request); }
std::unique_ptr<Exchange> OpenExchange(size_t connections) { return net::Module().openExchange(connections); }
}  // namespace kesu::hub

namespace kesu::cmd::show::logs {
std::expected<std::unique_ptr<LogStream>, std::string> ConnectLogStream(const std::string& address,
                                                                        const std::string& token,
                                                                        LogStreamEvents events) {
  return net::Module().connectLogStream(address, token, std::move(events));
}
}  // namespace kesu::cmd::show::logs

namespace kesu::image {
std::expected<void, std::string> zipDirectory(const std::string& directory, const std::string& archivePath) {
  return net::Module().zipDirectory(directory, archivePath);
}
}  // namespace kesu::image
