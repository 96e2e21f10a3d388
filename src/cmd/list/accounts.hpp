// The answer handling that `list accounts` and `list allaccounts` share.
#pragma once

#include "cli/answer.hpp"

namespace kesu::cmd::list {

cli::StatusRules accountListingRules();

}  // namespace kesu::cmd::list
