// The device authorization: the polling timetable (RFC 8628) with a clock
// that records its pauses instead of sleeping, how token-poll error answers
// are told apart, and which identity provider hosts are accepted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/login/device_flow.hpp"
#include "support/fake_io.hpp"

namespace kesu::cmd::login {
namespace {

using RecordingClock = test::FakeClock;

struct TimetableCase {
  const char* name;
  int64_t expiresIn;
  int64_t interval;
  std::vector<PollReply> replies;  // in turn; the last repeats
  // Expected waits in seconds, in order. Their number is also the expected number of polls,
  // because a poll follows each wait.
  std::vector<int64_t> pauses;
  PollingEnd end;
};
// Its name in test output, in place of a byte dump.
void PrintTo(const TimetableCase& c, std::ostream* os) { *os << c.name; }

class PollingTimetableTest : public ::testing::TestWithParam<TimetableCase> {};

// Without a slow-down the number of polls is the lifetime divided by the interval, rounded down:
// 600 / 5 gives 120, 7 / 2 gives 3 and 3 / 5 gives none. An interval of zero or less is replaced
// by 5, so a lifetime of 12 gives two polls.
TEST_P(PollingTimetableTest, WaitsBeforeEachPollAndEndsAsRepliesSay) {
  const TimetableCase& c = GetParam();
  RecordingClock clock;
  std::ostringstream progress;
  size_t polls = 0;
  auto poll = [&] {
    // The index stops at the last reply, so {Pending, SlowDown, Pending} goes on answering Pending
    // from the third poll. The list must not be empty: size() - 1 would wrap to a huge index.
    const PollReply reply = c.replies[std::min(polls, c.replies.size() - 1)];
    ++polls;
    return reply;
  };

  EXPECT_EQ(RunPolling(c.expiresIn, c.interval, clock, progress, poll), c.end);
  EXPECT_EQ(clock.pauses, c.pauses);
  // Equal counts rule out a first poll without a wait and a last wait without a poll.
  EXPECT_EQ(polls, c.pauses.size());
  // Each poll adds one dot to the same line, and no line feed is written here.
  EXPECT_EQ(progress.str(), "Waiting for user to authenticate." + std::string(c.pauses.size(), '.'));
}

using R = PollReply;
// Each slow-down adds 5 to the interval for all later waits. With lifetime 20 and interval 1, the
// waits 1 and 1 are followed by 6, 6 and 6, which reach exactly 20. With 30 and 2, the waits 2, 7
// and 12 use up 21, and the next interval of 12 is shortened to the remaining 9. Without a
// slow-down, 22 and 5 stop after 20 with no shortened wait. The names become parts of test names,
// so they must stay unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollingTimetableTest,
    ::testing::Values(
        TimetableCase{
            "LifetimeOverIntervalPolls", 600, 5, {R::Pending}, std::vector<int64_t>(120, 5), PollingEnd::CodeExpired},
        TimetableCase{"QuotientIsTruncated", 7, 2, {R::Pending}, {2, 2, 2}, PollingEnd::CodeExpired},
        TimetableCase{"LifetimeShorterThanIntervalPollsNever", 3, 5, {R::Pending}, {}, PollingEnd::CodeExpired},
        TimetableCase{"PendingThenToken", 10, 1, {R::Pending, R::Authorized}, {1, 1}, PollingEnd::Authorized},
        TimetableCase{"SlowDownAddsFiveSecondsForGood",
                      20,
                      1,
                      {R::Pending, R::SlowDown, R::Pending},
                      {1, 1, 6, 6, 6},
                      PollingEnd::CodeExpired},
        // Slowed down, the last interval may outlast the code: one more poll when it expires.
        TimetableCase{"SlowDownTwiceAddsTenAndPollsAtExpiry",
                      30,
                      2,
                      {R::SlowDown, R::SlowDown, R::Pending},
                      {2, 7, 12, 9},
                      PollingEnd::CodeExpired},
        TimetableCase{"ApprovedBeforeExpiryAfterSlowDowns",
                      20,
                      5,
                      {R::SlowDown, R::SlowDown, R::Authorized},
                      {5, 10, 5},
                      PollingEnd::Authorized},
        TimetableCase{"NoSlowDownNoExtraPoll", 22, 5, {R::Pending}, {5, 5, 5, 5}, PollingEnd::CodeExpired},
        TimetableCase{"DeniedEndsAtOnce", 600, 1, {R::Pending, R::Denied, R::Authorized}, {1, 1}, PollingEnd::Denied},
        TimetableCase{"ExpiredCodeEndsAtOnce", 600, 1, {R::CodeExpired, R::Authorized}, {1}, PollingEnd::CodeExpired},
        TimetableCase{"FailedPollEndsAtOnce", 600, 1, {R::Failed, R::Authorized}, {1}, PollingEnd::Failed},
        TimetableCase{"NoIntervalMeansFiveSeconds", 12, 0, {R::Pending}, {5, 5}, PollingEnd::CodeExpired},
        TimetableCase{"NegativeIntervalMeansFiveSeconds", 5, -3, {R::Authorized}, {5}, PollingEnd::Authorized},
        TimetableCase{"NegativeLifetimePollsNever", -1, 1, {R::Authorized}, {}, PollingEnd::CodeExpired}),
    [](const auto& p) { return std::string(p.param.name); });

// An answer that cannot be understood counts as pending, so a passing fault at the provider does
// not end the login; the lifetime of the code still limits the polling. This covers text that is
// not JSON, an empty body and an error value that is not a string.
TEST(PollErrorReplyTest, TellsTheRfcErrorCodesApart) {
  struct Case {
    const char* body;
    PollReply reply;
  };
  const Case cases[] = {
      {R"({"error":"authorization_pending","error_description":"waiting"})", R::Pending},
      {R"({"error":"slow_down"})", R::SlowDown},
      {R"({"error":"access_denied"})", R::Denied},
      {R"({"error":"expired_token"})", R::CodeExpired},
      {R"({"ERROR":"access_denied"})", R::Denied},   // keys matched without regard to case
      {R"({"error":"invalid_grant"})", R::Pending},  // any other answer costs one poll
      {R"({"error":"Access_Denied"})", R::Pending},  // codes are exact
      {R"({"error":42})", R::Pending},
      {"<html>busy</html>", R::Pending},
      {"", R::Pending},
  };
  for (const auto& c : cases) EXPECT_EQ(PollErrorReply(c.body), c.reply) << c.body;
}

// A "/", "?", "@" or "#" in the value could change which host a URL built from it points to, so
// such values are refused. A port needs one to five digits: "host:" and "host:123456" fail. An
// IPv6 address must stand in brackets, because the colons of a bare "::1" cannot be told from a
// port separator, and only a port may follow the closing bracket.
TEST(IdentityProviderHostTest, OnlyAHostWithAnOptionalPort) {
  struct Case {
    const char* authdomain;
    bool accepted;
  };
  const Case cases[] = {
      {"login.kesu.io", true},
      {"127.0.0.1:8443", true},
      {"[::1]:8443", true},
      {"[::1]", true},
      {"tenant_1.auth.example", true},
      {"", false},
      {":443", false},
      {"host:", false},
      {"host:http", false},
      {"host:123456", false},
      {"evil.example/steal?x=", false},
      {"user@evil.example", false},
      {"evil.example#", false},
      {"a b", false},
      {"::1", false},
      {"[::1]x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHostAndPort(c.authdomain), c.accepted) << c.authdomain;
}

}  // namespace
}  // namespace kesu::cmd::login
