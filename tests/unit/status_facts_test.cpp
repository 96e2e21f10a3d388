// The words `kesu status` puts to times: spans rounded down to their largest
// readable unit, and the three states of a stored token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/status/facts.hpp"

namespace kesu::cmd::status {
namespace {

TEST(StatusFacts, DurationsRoundDownToTheirUnit) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {-5, "0 s"},
      {0, "0 s"},
      {59, "59 s"},
      {60, "1 min"},
      {3599, "59 min"},
      {3600, "1 h"},
      {47 * 3600 + 3599, "47 h"},
      {48 * 3600, "2 days"},
      {30 * 86400, "30 days"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(Duration(seconds), text) << seconds;
}

TEST(StatusFacts, TokenStates) {
  const int64_t now = 1798758600;  // 2026-12-31 23:10 UTC
  EXPECT_EQ(Describe(StateOf(now + 49 * 60, true, now), now), "valid until 2026-12-31 23:59 UTC (49 min left)");
  // Valid through its expiry second, as the login check has it.
  EXPECT_EQ(Describe(StateOf(now, true, now), now), "valid until 2026-12-31 23:10 UTC (0 s left)");
  EXPECT_EQ(Describe(StateOf(now - 3 * 3600 - 59, true, now), now), "expired 3 h ago");
  EXPECT_EQ(Describe(StateOf(0, true, now), now), "none: run kesu login");
  EXPECT_EQ(Describe(StateOf(now + 60, false, now), now), "none: run kesu login");
  EXPECT_EQ(Rfc3339(now), "2026-12-31T23:10:00Z");
}

}  // namespace
}  // namespace kesu::cmd::status
