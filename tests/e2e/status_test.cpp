// `kesu status` against the fake hub: the lines offline (nothing sent,
// nothing written), --check asking each service once, --json without a
// token in any form, and the exit status scripts rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "support/hub_test.hpp"
#include "support/log_broker.hpp"

namespace kesu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Whole seconds since the epoch, the unit the profile's expiry fields use in this file.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Formats a time as the status lines do. Seconds are dropped, not rounded, so 59 gives "1970-01-01
// 00:00 UTC". gmtime_r keeps the result independent of the local time zone.
std::string UtcMinute(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

class StatusTest : public HubTest {
 protected:
  // Access token good for 49 min and a half, identity token expired 3 h ago.
  void SetUp() override {
    // 49 * 60 + 30 is 2970 seconds. The program rounds down to minutes, so "49 min left" stays
    // true for about 30 seconds after this line, which leaves time for a slow start.
    accessExpiry = Now() + 49 * 60 + 30;
    profile.accessTokenExpiry = accessExpiry;
    profile.idToken = "test-identity-token";
    // The extra 100 seconds put the expiry clearly past three hours, and it still reads as "3 h
    // ago".
    profile.idTokenExpiry = Now() - 3 * 3600 - 100;
    profile.deviceId = "D1";
    profile.deviceName = "pump-1";
    // The file has to exist before its mode can be set. The mode is fixed because tests expect
    // 0600 in the output.
    WriteProfile();
    ::chmod(home.ConfigPath().c_str(), 0600);
  }

  // Kept so that a test can work out the expiry minute it expects to see.
  int64_t accessExpiry = 0;
};

TEST_F(StatusTest, OfflineLinesNeitherSendNorWrite) {
  const std::string before = home.ReadConfig();
  RunResult r = Run({"status"});
  EXPECT_EQ(r.status, 0);
  // The whole text is compared, so the order of the lines counts too. The expired identity token
  // does not affect the exit status: the valid access token is enough for 0.
  EXPECT_EQ(r.out, "Environment: production (" + hub.Url() +
                       ")\n"
                       "Account: test-account (0a0a0a0a-1b1b-2c2c-3d3d-4e4e4e4e4e4e)\n"
                       "Tenant: test-tenant (7f7f7f7f-8e8e-9d9d-acac-bbbbbbbbbbbb)\n"
                       "Access level: Admin\n"
                       "Access token: valid until " +
                       UtcMinute(accessExpiry) +
                       " (49 min left)\n"
                       "Identity token: expired 3 h ago\n"
                       "Tokens stored in: ~/.kesu-cli.yaml (mode 0600)\n"
                       "Default device: pump-1 (D1)\n"
                       "Completion cache: empty\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(hub.Requests().empty());
  // The same text before and after shows that the command only read the file.
  EXPECT_EQ(home.ReadConfig(), before);
}

TEST_F(StatusTest, AccountScopeExpiredLoginAndNoConfiguration) {
  profile.scope = "account";
  // A changed profile takes effect only once WriteProfile has stored it, as the program reads the
  // file. 120 seconds read as "2 min ago" until a third minute is full.
  profile.accessTokenExpiry = Now() - 120;
  WriteProfile();
  RunResult expired = Run({"status"});
  EXPECT_EQ(expired.status, 1);
  // The match runs over consecutive lines, so it also shows that nothing stands between scope and
  // access level.
  EXPECT_THAT(expired.out, HasSubstr("\nScope: account\nAccess level: Admin\nAccess token: expired 2 min ago\n"));
  EXPECT_THAT(expired.out, Not(HasSubstr("Tenant:")));

  // Without a file nothing is made up and nothing is created.
  std::filesystem::remove(home.ConfigPath());
  RunResult none = Run({"status"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.out, HasSubstr("Environment: none: run kesu login\n"));
  EXPECT_THAT(none.out, HasSubstr("\nAccess token: none: run kesu login\n"));
  EXPECT_THAT(none.out, HasSubstr("\nTokens stored in: ~/.kesu-cli.yaml (not created yet)\n"));
  EXPECT_FALSE(home.ConfigExists());
}

TEST_F(StatusTest, CheckAsksEachServiceOnce) {
  // The broker must be running before the profile is written, because its port goes into the
  // address. It is given the profile's access token as the one to expect.
  logs::NatsServer broker(logs::ServerOptions{.token = profile.accessToken});
  profile.logBrokers = {{"production", "nats://127.0.0.1:" + std::to_string(broker.Port())}};
  WriteProfile();
  hub.On("GET", "/api/devices", Reply{200, "[]"});

  RunResult r = Run({"status", "--check"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Only the durations vary between runs. The pattern fixes the order of the three services and
  // that their lines follow one another.
  const std::regex reached(
      "Hub: reached in [0-9]+ ms\nIdentity provider: reached in [0-9]+ ms\n"
      "Log broker: reached in [0-9]+ ms\n$");
  EXPECT_TRUE(std::regex_search(r.out, reached)) << r.out;
  // The one recorded request is the device listing. The assertion also guards front(), which needs
  // an element.
  ASSERT_EQ(hub.Requests().size(), 1u);
  const RecordedRequest listing = hub.Requests().front();
  // A page of a single device is enough to learn whether the hub answers and accepts the token.
  EXPECT_EQ(listing.target, "/api/devices?index=1&pageSize=1");
  EXPECT_EQ(listing.Header("Authorization"), "Bearer " + profile.accessToken);
  EXPECT_EQ(listing.Header("Cache-Control"), "no-cache");
}

TEST_F(StatusTest, CheckFailuresGiveTheirLinesAndStatusOne) {
  // The same closed port serves for the identity provider and the broker, so both connections are
  // refused, while the hub does answer, with an error.
  const int closed = ClosedPort();
  profile.logBrokers = {{"production", "nats://127.0.0.1:" + std::to_string(closed)}};
  profile.authDomain = "127.0.0.1:" + std::to_string(closed);
  WriteProfile();
  hub.On("GET", "/api/devices", Reply{401, R"({"error":"unauthorized"})"});

  RunResult r = Run({"status", "--check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("\nHub: answered 401 Unauthorized\n"));
  EXPECT_THAT(r.out, HasSubstr("\nIdentity provider: Connect \"https://127.0.0.1:" + std::to_string(closed) +
                               "/\": connection refused\n"));
  // Stops after the address, leaving the wording of the broker's reason open.
  EXPECT_THAT(r.out, HasSubstr("\nLog broker: nats://127.0.0.1:" + std::to_string(closed) + ": "));

  // Without a valid login only the identity provider is asked.
  profile.accessTokenExpiry = Now() - 10;
  WriteProfile();
  // The hub has already recorded the first check, so the count is compared with this value and not
  // with zero.
  const size_t before = hub.Requests().size();
  RunResult loggedOut = Run({"status", "--check"});
  EXPECT_EQ(loggedOut.status, 1);
  EXPECT_THAT(loggedOut.out, HasSubstr("\nHub: not checked (no valid access token: run kesu login)\n"));
  EXPECT_EQ(hub.Requests().size(), before);
}

TEST_F(StatusTest, JsonHoldsTheFactsAndNoToken) {
  hub.On("GET", "/api/devices", Reply{200, "[]"});
  const int closed = ClosedPort();
  profile.logBrokers = {{"production", "nats://127.0.0.1:" + std::to_string(closed)}};
  WriteProfile();

  RunResult r = Run({"status", "--json", "--check"});
  EXPECT_EQ(r.status, 1);  // the broker is not there
  // Searches the raw output before it is parsed, so a token is found under whatever key it
  // appears.
  for (const std::string& secret : {profile.accessToken, profile.idToken}) {
    EXPECT_THAT(r.out, Not(HasSubstr(secret)));
  }
  const auto json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["environment"], "production");
  EXPECT_EQ(json["tenant"]["id"], profile.tenantId);
  EXPECT_EQ(json["accessToken"]["state"], "valid");
  const int64_t left = json["accessToken"]["secondsLeft"];
  // The tolerance of 20 seconds covers the time between SetUp and the program's own look at the
  // clock.
  EXPECT_NEAR(static_cast<double>(left), 49 * 60 + 30, 20);
  EXPECT_EQ(json["identityToken"]["state"], "expired");
  // The value is signed: for an expired token it counts below zero, here about -10900 against the
  // limit of -10800.
  EXPECT_LT(json["identityToken"]["secondsLeft"].get<int64_t>(), -3 * 3600);
  EXPECT_EQ(json["tokenStorage"]["location"], "file");
  EXPECT_EQ(json["tokenStorage"]["mode"], "0600");
  EXPECT_EQ(json["defaultDevice"]["name"], "pump-1");
  // Stops the test if an entry is missing, because indexing a constant JSON array beyond its end
  // is undefined.
  ASSERT_EQ(json["checks"].size(), 3u);
  EXPECT_EQ(json["checks"][0]["result"], "reached");
  EXPECT_EQ(json["checks"][2]["service"], "Log broker");
  EXPECT_EQ(json["checks"][2]["result"], "failed");
  // RFC 3339 in UTC.
  EXPECT_TRUE(std::regex_match(json["accessToken"]["expires"].get<std::string>(),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
}

}  // namespace
}  // namespace kesu::test
