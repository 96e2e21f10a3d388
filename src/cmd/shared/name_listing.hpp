// The registry listings (`list repositories`, `list images`): a JSON array of
// names, printed re-indented.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace kesu::cmd::shared {

// GETs `path` through CallKesuHub. A status other than 200 first prints the
// server-error line; a body that is not a list of names prints `notListLine`
// instead of the body.
void PrintNameListing(std::ostream& out, const std::string& path, std::string_view notListLine);

}  // namespace kesu::cmd::shared
