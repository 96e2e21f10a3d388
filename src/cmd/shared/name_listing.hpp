// The registry listings (`list repositories`, `list images`): a JSON array of
// names, printed re-indented.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/fleet_cache.hpp"

namespace kesu::cli {
struct RecordOutput;
}

namespace kesu::cmd::shared {

// GETs `path` through CallKesuHub. A status other than 200 first prints the
// server-error line; a body that is not a list of names prints `notListLine`
// instead of the body. The names of a 200 answer, as many as the fleet cache
// keeps; nullopt for any other outcome, a failure of the listing. The names
// are printed as `records` asks.
std::optional<cache::Listing> PrintNameListing(std::ostream& out, const std::string& path, std::string_view notListLine,
                                               const cli::RecordOutput& records);

}  // namespace kesu::cmd::shared
