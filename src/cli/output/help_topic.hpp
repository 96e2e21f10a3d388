// The text of `kesu help output`.
#pragma once

#include <string_view>

namespace kesu::cli {

inline constexpr std::string_view kOutputTopicName = "output";
inline constexpr std::string_view kOutputTopicSummary = "Output formats of the list and show commands (-o, --jq)";

// The formats with an example each, the user's default, jq.
std::string_view OutputHelpTopic();

}  // namespace kesu::cli
