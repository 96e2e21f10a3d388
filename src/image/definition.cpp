/*
 * Reads an image definition from its YAML file, checks it and works out the paths that depend on
 * where the file lies. parseBuildfile reports failures as a BuildError, while validateBuildfile
 * returns plain text for the first rule broken. The latter finds the module through ModulePath,
 * from a directory such as DefinitionDirectory gives.
 */
#include "image/definition.hpp"

#include <ctime>
#include <filesystem>

#include "image/image_name.hpp"
#include "util/ascii.hpp"
#include "util/file_io.hpp"

namespace kesu::image {

namespace {

// "YYYY/MM/DD hh:mm:ss " in local time, as fatal log lines begin.
std::string logTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return text;
}

}  // namespace

std::expected<model::ImageDefinition, BuildError> parseBuildfile(const std::string& path) {
  auto bytes = util::ReadWholeFile(path);
  // A read failure carries a complete log line, timestamp and newline included; the later failures
  // pass only a short message.
  if (!bytes) return std::unexpected(FinalOutput(logTimestamp() + bytes.error() + "\n", true));
  auto definition = model::DecodeImageDefinition(*bytes);
  if (!definition) return std::unexpected(Failure("invalid YAML"));
  if (definition->Version != "1") return std::unexpected(Failure("invalid version. Expected '1'"));
  return std::move(*definition);
}

std::expected<void, std::string> validateBuildfile(const std::string& definitionDir,
                                                   const model::ImageDefinition& definition) {
  if (definition.Version != "1") return std::unexpected("invalid version: " + definition.Version);
  if (!IsValidImageName(definition.Name)) return std::unexpected("invalid name: " + definition.Name);
  if (definition.Binaries.size() != 1) {
    return std::unexpected("invalid number of binaries: " + std::to_string(definition.Binaries.size()));
  }
  // The count check above must come first, since front() on an empty list is undefined.
  const std::string& path = definition.Binaries.front().Path;
  if (util::DoesNotExist(ModulePath(definitionDir, path)))
    return std::unexpected("binary file does not exist: " + path);
  return {};
}

// Drops other characters instead of replacing them, so "a/b:c" becomes "abc" and the result may be
// empty.
std::string sanitizeFilename(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (util::IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-' || c == ' ') kept.push_back(c);
  }
  return kept;
}

std::string DefinitionDirectory(const std::string& definitionPath) {
  const auto slash = definitionPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Keeping the slash lets "/a.yaml" yield "/"; "x/../defs/a.yaml" yields "defs/", which the loop
  // trims to "defs".
  std::string dir = std::filesystem::path(definitionPath.substr(0, slash + 1)).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "." : dir;
}

std::string ModulePath(const std::string& definitionDir, const std::string& binaryPath) {
  // Joined as text, so an absolute "/m.wasm" under "defs" becomes "defs/m.wasm", whereas path's
  // own operator/ would discard the directory.
  std::string clean = std::filesystem::path(definitionDir + "/" + binaryPath).lexically_normal().string();
  return clean.empty() ? "." : clean;
}

}  // namespace kesu::image
