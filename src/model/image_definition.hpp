// The image definition file (build.yaml): the image's name, its one
// WebAssembly module, the granted host-function groups, runtime settings and
// extra files shipped as layers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::model {

struct Binary {
  std::string Path;  // `path`, relative to the definition's directory
};

struct DefinitionConfig {
  std::vector<std::string> Environment;  // `environment`, kept but unused by the build
  std::vector<std::string> Permissions;  // `permissions`
  std::string Entrypoint;                // `entrypoint`
  int64_t StackSize = 0;                 // `stackSize`
  int64_t HeapSize = 0;                  // `heapSize`
};

struct DefinitionBlob {
  std::string Name;  // `name`, kept but unused by the build
  std::string Path;  // `path`, relative to the working directory
};

struct ImageDefinition {
  std::string Version;                // `version`
  std::string Name;                   // `name`
  std::vector<Binary> Binaries;       // `binaries`
  DefinitionConfig Config;            // `config`
  std::vector<DefinitionBlob> Blobs;  // `blobs`
};

// Decodes a YAML (or JSON) document into a definition. Text fields take a
// scalar as written, integer fields accept only unquoted integers, null or
// missing keys leave fields empty and unknown keys are ignored. The error
// carries the reader's own description of what is wrong.
std::expected<ImageDefinition, std::string> DecodeImageDefinition(std::string_view document);

}  // namespace kesu::model
