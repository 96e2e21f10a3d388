/*
 * Builds the image configuration as an ordered JSON tree. Helpers make the two nested objects, the
 * top level is filled field by field, and SerializeDocument turns the result into text. Assignment
 * order is key order, so moving a line changes the stored bytes.
 */
#include "wasmoci/wasm_config.hpp"

#include "wasmoci/json_document.hpp"

namespace kesu::wasmoci {

namespace {

JsonDocument moduleConfigDocument(const WasmModuleConfig& config) {
  JsonDocument doc = JsonDocument::object();
  // Only zero is left out; a negative size is written.
  if (config.HeapSize != 0) doc["heapSize"] = config.HeapSize;
  if (config.StackSize != 0) doc["stackSize"] = config.StackSize;
  return doc;
}

JsonDocument moduleDocument(const WasmModule& module) {
  JsonDocument doc = JsonDocument::object();
  doc["entryPoint"] = module.Entrypoint;
  if (!module.Exports.empty()) doc["exports"] = module.Exports;
  if (!module.Imports.empty()) doc["imports"] = module.Imports;
  return doc;
}

}  // namespace

std::string EncodeWasmConfig(const WasmConfig& config) {
  JsonDocument doc = JsonDocument::object();
  // Tests whether a value is set, so an empty string still gets written.
  if (config.Created) doc["created"] = *config.Created;
  if (!config.Author.empty()) doc["author"] = config.Author;
  if (!config.Architecture.empty()) doc["architecture"] = config.Architecture;
  if (!config.OS.empty()) doc["os"] = config.OS;
  if (!config.LayerDigests.empty()) doc["layerDigests"] = config.LayerDigests;
  doc["config"] = moduleConfigDocument(config.Config);
  doc["module"] = moduleDocument(config.Module);
  return SerializeDocument(doc);
}

}  // namespace kesu::wasmoci
