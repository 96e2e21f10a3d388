// What to tell a user whose module uses a WebAssembly feature that devices
// do not run: the feature's name and how to build the module without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesu::image {

// The line for the decoder's message `message` (without its offset) when it
// refuses an instruction, type or section of a feature outside the device
// feature set; nothing for any other message.
std::optional<std::string> FeatureHint(std::string_view message);

}  // namespace kesu::image
