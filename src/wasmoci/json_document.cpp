/*
 * Serializes an image's JSON through one dump call, leaving non-ASCII characters unescaped.
 */
#include "wasmoci/json_document.hpp"

namespace kesu::wasmoci {

std::string SerializeDocument(const JsonDocument& document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kesu::wasmoci
