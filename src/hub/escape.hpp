// Escaping of values placed in URLs and form bodies.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kesu::hub {

// Query component: letters, digits and "-_.~" kept, space as "+", every other
// byte as "%XX" (upper-case hexadecimal).
std::string QueryEscape(std::string_view value);

// One path segment: letters, digits and "-_.~" kept, every other byte
// (space, "/", "?", "#", "+" included) as "%XX"; a segment made only of dots
// has every dot as "%2E". GUIDs and plain names are unchanged.
std::string PathEscape(std::string_view segment);

// Form encoding: "key=value" pairs, both escaped as query components, in key
// order, joined with "&".
std::string FormEncode(const std::map<std::string, std::string>& values);

}  // namespace kesu::hub
