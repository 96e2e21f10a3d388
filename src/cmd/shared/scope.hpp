// The scope of the current login decides whether user commands work on the
// tenant of the access token or on its account.
#pragma once

#include "config/config.hpp"

namespace kesu::cmd::shared {

inline bool tenantScope() { return config::Profile("scope") == "tenant"; }

}  // namespace kesu::cmd::shared
