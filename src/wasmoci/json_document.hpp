// How the image's JSON documents are laid out on disk: keys in insertion
// order, two spaces per nesting level, no line feed after the closing brace.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kesu::wasmoci {

using JsonDocument = nlohmann::ordered_json;

// The exact bytes written for `document`; text that is not valid UTF-8 is
// replaced by U+FFFD rather than failing.
std::string SerializeDocument(const JsonDocument& document);

}  // namespace kesu::wasmoci
