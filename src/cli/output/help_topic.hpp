// The text of `kesu help output`: the formats with an example each.
#pragma once

#include <string_view>

namespace kesu::cli {

std::string_view OutputHelpTopic();

}  // namespace kesu::cli
