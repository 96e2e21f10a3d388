// Reading and checking the image definition file, and where its paths lead.
#pragma once

#include <expected>
#include <string>

#include "image/build_error.hpp"
#include "model/image_definition.hpp"

namespace kesu::image {

// Reads and decodes the file. "invalid YAML" or "invalid version. Expected '1'"
// on bad content; an unreadable file is final output for standard error.
std::expected<model::ImageDefinition, BuildError> parseBuildfile(const std::string& path);

// The rules every definition must pass, the first failure returned.
std::expected<void, std::string> validateBuildfile(const std::string& definitionDir,
                                                   const model::ImageDefinition& definition);

// Keeps only ASCII letters and digits, ".", "_", "-" and the space.
std::string sanitizeFilename(const std::string& text);

// The directory part of the definition file's path; "." when it has none.
std::string DefinitionDirectory(const std::string& definitionPath);
inline bool IsCurrentDirectory(const std::string& definitionDir) { return definitionDir == "."; }

// The module's path: the definition directory and the binary's path joined
// as path segments (a leading "/" in the binary's path does not make it absolute).
std::string ModulePath(const std::string& definitionDir, const std::string& binaryPath);

}  // namespace kesu::image
