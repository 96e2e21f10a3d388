// The WebAssembly image configuration: the document an image's manifest
// points to as its config, describing the module's entry point, sizes,
// imports and exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesu::wasmoci {

struct WasmModuleConfig {
  int64_t HeapSize = 0;   // "heapSize", written when not 0
  int64_t StackSize = 0;  // "stackSize", written when not 0
};

struct WasmModule {
  std::string Entrypoint;            // "entryPoint", always written
  std::vector<std::string> Exports;  // "exports", module.name texts, written when not empty
  std::vector<std::string> Imports;  // "imports", module.name texts, written when not empty
};

struct WasmConfig {
  std::optional<std::string> Created;     // "created", an RFC 3339 time, written when set
  std::string Author;                     // "author", written when not empty
  std::string Architecture;               // "architecture", written when not empty
  std::string OS;                         // "os", written when not empty
  std::vector<std::string> LayerDigests;  // "layerDigests", written when not empty
  WasmModuleConfig Config;                // "config", always (possibly {})
  WasmModule Module;                      // "module", always
};

// The configuration document exactly as it is stored in the image.
std::string EncodeWasmConfig(const WasmConfig& config);

}  // namespace kesu::wasmoci
