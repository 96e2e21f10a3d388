// The answer handling that `list accounts` and `list allaccounts` share.
#pragma once

#include "cmd/answer.hpp"

namespace kesu::cmd::list {

StatusRules accountListingRules();

}  // namespace kesu::cmd::list
