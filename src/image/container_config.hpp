// The WebAssembly configuration of an image, derived from its module and definition.
#pragma once

#include "image/wasm_module.hpp"
#include "model/image_definition.hpp"
#include "wasmoci/wasm_config.hpp"

namespace kesu::image {

inline constexpr const char* kDefaultEntrypoint = "on_init";

// Everything but the layer digests, which the build adds once the layers are written.
wasmoci::WasmConfig generateContainerConfig(const DecodedModule& module, const model::ImageDefinition& definition);

}  // namespace kesu::image
