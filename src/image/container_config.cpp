/*
 * Fills a configuration from two sources: the definition gives the entrypoint, heap and stack
 * size, the decoded module gives the import and export names, and the platform is fixed.
 */
#include "image/container_config.hpp"

namespace kesu::image {

wasmoci::WasmConfig generateContainerConfig(const DecodedModule& module, const model::ImageDefinition& definition) {
  wasmoci::WasmConfig config;
  config.Architecture = "wasm";
  config.OS = "wasip1";
  config.Module.Entrypoint = definition.Config.Entrypoint.empty() ? kDefaultEntrypoint : definition.Config.Entrypoint;
  config.Config.HeapSize = definition.Config.HeapSize;
  config.Config.StackSize = definition.Config.StackSize;
  // Every import is listed in module order, duplicates included: module "env" and function "log"
  // give "env.log".
  for (const auto& import : module.Imports) config.Module.Imports.push_back(import.Module + "." + import.Function);
  // Only re-exported imports are listed; the module's own functions have no pair.
  for (const auto& exported : module.Exports) {
    if (!exported.Module.empty() && !exported.Function.empty()) {
      config.Module.Exports.push_back(exported.Module + "." + exported.Function);
    }
  }
  return config;
}

}  // namespace kesu::image
