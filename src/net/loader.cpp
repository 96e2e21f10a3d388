// Loading the network module, and the program's side of the functions it
// provides: each forwards to the module's entry table.
#include "net/loader.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "net/archive.hpp"
#include "net/entry_table.hpp"
#include "net/http.hpp"
#include "net/log_stream.hpp"

namespace kesu::net {

namespace {

std::optional<std::string>& chosenModuleFile() {
  static std::optional<std::string> path;
  return path;
}

std::string executablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::expected<const Interface*, std::string> load() {
  const std::string path = chosenModuleFile() ? *chosenModuleFile() : ModulePath(executablePath());
  auto failure = [&path](const std::string& reason) {
    return std::unexpected("cannot load the network module " + path + ": " + reason);
  };
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::string reason = ::dlerror();
    // dlerror repeats the path in front of its reason.
    if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
    return failure(reason);
  }
  auto entry = reinterpret_cast<EntryFunction>(::dlsym(handle, kEntrySymbol));
  if (entry == nullptr) return failure(std::string("no symbol ") + kEntrySymbol);
  const Interface* module = entry();
  const Interface expected;
  if (module == nullptr || module->version != expected.version || module->requestSize != expected.requestSize ||
      module->responseSize != expected.responseSize || module->eventsSize != expected.eventsSize ||
      module->send == nullptr || module->connectLogStream == nullptr || module->zipDirectory == nullptr) {
    return failure("built for another version of kesu");
  }
  return module;  // never unloaded: its code may run until the process ends
}

const std::expected<const Interface*, std::string>& loadedModule() {
  static const std::expected<const Interface*, std::string> loaded = load();
  return loaded;
}

}  // namespace

// For /usr/bin/kesu the installed path is /usr/lib/kesu/ plus kModuleFile. The `lib` directory
// beside the executable is used only when the installed file is absent and that one exists; with
// neither, the installed path is returned and shows up in the error.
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

void UseModuleFile(std::string path) { chosenModuleFile() = std::move(path); }

std::expected<void, std::string> LoadModule() {
  if (!loadedModule()) return std::unexpected(loadedModule().error());
  return {};
}

std::expected<HttpResponse, std::string> Send(const HttpRequest& request) {
  if (!loadedModule()) return std::unexpected(loadedModule().error());
  return (*loadedModule())->send(request);
}

std::expected<std::unique_ptr<LogStream>, std::string> ConnectLogStream(const std::string& address,
                                                                        const std::string& token,
                                                                        LogStreamEvents events) {
  if (!loadedModule()) return std::unexpected(loadedModule().error());
  return (*loadedModule())->connectLogStream(address, token, std::move(events));
}

std::expected<void, std::string> zipDirectory(const std::string& directory, const std::string& archivePath) {
  if (!loadedModule()) return std::unexpected(loadedModule().error());
  return (*loadedModule())->zipDirectory(directory, archivePath);
}

}  // namespace kesu::net
