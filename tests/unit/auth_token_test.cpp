// Token claims, token expiry, and the login check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "auth/auth.hpp"
#include "auth/claims.hpp"
#include "cli/command.hpp"
#include "config/config.hpp"
#include "support/fake_io.hpp"
#include "support/tokens.hpp"

namespace kesu::auth {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

using kesu::test::Base64Url;

// The signature part is a fixed text unrelated to the header and claims, so code that verified it
// would reject these tokens.
std::string token(std::string_view claims, std::string_view header = R"({"alg":"RS256","typ":"JWT"})") {
  return kesu::test::MakeToken(claims, header, "c2lnbmF0dXJl");
}

// A quarter of a second past a whole second, so the tests can tell a comparison in whole seconds
// from one with the exact time.
const system_clock::time_point kNow = system_clock::time_point(seconds(1700000000)) + std::chrono::milliseconds(250);

TEST(ReadClaims, ReadsExpAndSubWithoutCheckingSignature) {
  const std::string claimsJson = R"({"sub":"auth0|abc","exp":1700000100.5,"aud":["x"]})";
  auto claims = ReadClaims(token(claimsJson));
  ASSERT_TRUE(claims) << claims.error();
  EXPECT_EQ(claims->sub, "auth0|abc");
  // The fraction must survive parsing. A half is exact in a double, so plain equality works here.
  EXPECT_EQ(claims->exp, 1700000100.5);
  EXPECT_EQ(claims->json, claimsJson);

  // "{}" padded is "e30="; an empty signature part is still three parts.
  auto padded = ReadClaims(Base64Url("{}") + "=." + Base64Url(R"({"sub":5})") + ".");
  ASSERT_TRUE(padded) << padded.error();
  // A claim of the wrong type, here the number 5 for sub, reads as empty instead of failing, and a
  // missing exp is nullopt.
  EXPECT_EQ(padded->sub, "");
  EXPECT_EQ(padded->exp, std::nullopt);
}

TEST(ReadClaims, Errors) {
  // Error texts are compared in full, positions included. In "e30+" the "+" at index 3 is outside
  // the base64url alphabet; "abcde" leaves one character over after a group of four, reported at
  // index 4. "[1]" is valid JSON but not an object, and the "nope" case shows that the header is
  // parsed as well.
  const std::pair<std::string, std::string> cases[] = {
      {"not a token", "token contains an invalid number of segments"},
      {"a.b.c.d", "token contains an invalid number of segments"},
      {Base64Url("{}") + ".e30+.sig", "illegal base64 data at input byte 3"},
      {Base64Url("{}") + ".abcde.sig", "illegal base64 data at input byte 4"},
      {Base64Url("{}") + "." + Base64Url("[1]") + ".sig", "token claims is not a JSON object"},
      {Base64Url("{}") + "." + Base64Url("{\"exp\":") + ".sig", "unexpected end of JSON input"},
      {Base64Url("nope") + "." + Base64Url("{}") + ".sig", "invalid character 'o' in literal null (expecting 'u')"},
  };
  for (const auto& [input, error] : cases) {
    auto claims = ReadClaims(input);
    // Ends the test here if parsing succeeded, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(claims) << input;
    EXPECT_EQ(claims.error(), error) << input;
  }
}

TEST(GetTokenExpiry, ValidExpiredAndUnreadableTokens) {
  struct Case {
    std::string token;
    int64_t expiry;
    std::string printed;
  };
  // Fractions are cut off, so 1700000100.9 gives 1700000100, and 1e300 is clamped to INT64_MAX. An
  // expired token gives 0 with a message; an exp that is missing or a string gives 0 silently.
  const Case cases[] = {
      {token(R"({"exp":1700000100})"), 1700000100, ""},
      {token(R"({"exp":1700000100.9})"), 1700000100, ""},
      {token(R"({"exp":1700000000.9})"), 1700000000, ""},  // the current second still counts
      {token(R"({"exp":1699999999})"), 0, "Token is expired\n"},
      {token(R"({"exp":-5.5})"), 0, "Token is expired\n"},
      {token(R"({"exp":"1700000100"})"), 0, ""},
      {token(R"({"sub":"x"})"), 0, ""},
      {token(R"({"exp":1e300})"), INT64_MAX, ""},
      {"not a token", 0, "Error parsing token:  token contains an invalid number of segments\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(GetTokenExpiry(out, c.token, kNow), c.expiry) << c.token;
    EXPECT_EQ(out.str(), c.printed) << c.token;
  }
}

// The configuration store outlives a single test, so it is reset before and after each one. The
// environment set here selects whose expiry LoginRequired looks up.
class LoginCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ResetStoreForTesting();
    config::Set("environment", "production");
  }
  void TearDown() override { config::ResetStoreForTesting(); }
};

TEST_F(LoginCheckTest, LoginRequiredOnceTheStoredSecondHasPassed) {
  EXPECT_TRUE(LoginRequired(kNow));  // no key at all
  // With kNow at 1700000000.25, a stored 1700000000 has already passed while 1700000001 has not.
  // This is stricter than GetTokenExpiry, which still accepts the current second.
  const std::pair<int64_t, bool> cases[] = {
      {0, true},           {1700000060, false},
      {1700000001, false}, {1700000000, true},  // 250 ms past the stored second
      {1699999999, true},  {INT64_MAX, false},
  };
  for (const auto& [expiry, required] : cases) {
    config::SetEnvValueInt64("production", "accesstokenexpiry", expiry);
    EXPECT_EQ(LoginRequired(kNow), required) << expiry;
  }
  config::SetEnvValueInt64("production", "accesstokenexpiry", 1700000000);
  // At exactly the stored second no login is needed yet; only a later time requires one.
  EXPECT_FALSE(LoginRequired(system_clock::time_point(seconds(1700000000))));
}

TEST_F(LoginCheckTest, CommandsThatNeedALoginAreRefused) {
  test::FakeIo fake;
  cli::Command root("kesu", "root");
  bool ran = false;
  auto& needs = root.AddCommand(std::make_unique<cli::Command>("needs", "needs a login"));
  needs.needsLogin = true;
  // The flag shows whether the command body ran, which the exit status alone would not prove.
  needs.run = [&ran](cli::Command&, const cli::Args&) {
    ran = true;
    return 0;
  };
  // Passes no time, unlike the calls with kNow, so the expiry stored below is based on the system
  // clock.
  auto loginRequired = [] { return LoginRequired(); };

  EXPECT_EQ(cli::Execute(root, {"needs"}, fake.io, loginRequired), 1);
  // The refusal goes to standard output, and standard error stays empty.
  EXPECT_EQ(fake.out.str(), "login required\n");
  EXPECT_EQ(fake.err.str(), "");
  EXPECT_FALSE(ran);

  // Sixty seconds ahead leaves ample room for the test to finish before the login expires.
  const int64_t inAMinute = std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 60;
  config::SetEnvValueInt64("production", "accesstokenexpiry", inAMinute);
  EXPECT_EQ(cli::Execute(root, {"needs"}, fake.io, loginRequired), 0);
  EXPECT_TRUE(ran);
  // Another environment's login does not count.
  ran = false;
  config::Set("environment", "development");
  // The expiry under "production" is still valid, so this refusal shows that the lookup follows
  // the current environment, for which none is stored.
  EXPECT_EQ(cli::Execute(root, {"needs"}, fake.io, loginRequired), 1);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kesu::auth
