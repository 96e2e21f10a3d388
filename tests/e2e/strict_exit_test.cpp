// KESU_STRICT_EXIT=1: a command whose work fails ends with status 1 where it
// otherwise ends with 0, one failing command of each family; what it prints
// is the same in both modes, and a success stays 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

// Runs every command in a table twice against the fake hub, first in the default mode and then
// with KESU_STRICT_EXIT=1, and compares exit status and output. Each case carries a script that
// sets up the hub and profile, and Check performs both runs. The cases share one hub and one
// profile, so what a script changes stays in force for later cases and the table order matters.
class StrictExitTest : public HubTest {
 public:
  // The cases' set-up steps reach the hub and the profile through the fixture.
  using HubTest::hub;
  using HubTest::profile;
  using HubTest::WriteProfile;

 protected:
  struct Case {
    const char* family;
    std::vector<std::string> args;
    // The lambdas live in a class derived from this one, and C++ bars them from protected members
    // reached through a StrictExitTest&, hence the public using-declarations above.
    std::function<void(StrictExitTest&)> script;
    // Empty braces mean no input is given, while "" is an input that ends at once; the login case
    // depends on that difference.
    std::optional<std::string> input;
    int strictStatus;  // the default mode ends with 0 in every case
  };

  void Check(const Case& c) {
    SCOPED_TRACE(c.family);
    // Runs once for both modes, so the scripted answer has to serve two runs.
    c.script(*this);
    RunResult plain = Run(c.args, c.input);
    RunOptions options = Options(c.args, c.input);
    options.env.emplace_back("KESU_STRICT_EXIT", "1");
    RunResult strict = RunKesu(options);
    EXPECT_EQ(plain.status, 0) << ::testing::PrintToString(plain);
    EXPECT_EQ(strict.status, c.strictStatus) << ::testing::PrintToString(strict);
    EXPECT_EQ(strict.out, plain.out);
    EXPECT_FALSE(plain.out.empty());  // the failure is still told in words
  }
};

const std::string kDevice = R"({"DeviceUUID":"D1","DeviceName":"pump-1"})";

TEST_F(StrictExitTest, EachFamilysFailureEndsWithOne) {
  const Case cases[] = {
      {"accounts: error status",
       {"list", "accounts"},
       [](StrictExitTest& t) {
         t.hub.On("GET", "/api/users/auth0%7Ctest-user/accounts", Reply{500, "[]"});
       },
       {},
       1},
      {"containers: not found",
       {"list", "containers", "D1"},
       [](StrictExitTest& t) {
         t.hub.On("GET", "/api/devices/D1/containers", Reply{404, "{}"});
       },
       {},
       1},
      {"devices: no answer",
       {"show", "device", "D1"},
       [](StrictExitTest& t) {
         // Nothing listens on this port, so the command gets no HTTP answer. The address stays in
         // the profile until a later script replaces it.
         t.profile.serverUrl = "http://127.0.0.1:" + std::to_string(ClosedPort());
         t.WriteProfile();
       },
       {},
       1},
      {"devices: answer that does not decode",
       {"show", "device", "D1"},
       [](StrictExitTest& t) {
         // Undoes the closed port of the previous case; without it the request would not reach the
         // hub.
         t.profile.serverUrl = t.hub.Url();
         t.WriteProfile();
         t.hub.On("GET", "/api/devices/D1", Reply{200, "not json", {{"Content-Type", "text/plain"}}});
       },
       {},
       1},
      {"devices: refusal not confirmed", {"remove", "device", "D1"}, [](StrictExitTest&) {}, "n\n", 1},
      {"groups: not found",
       {"list", "groups"},
       [](StrictExitTest& t) {
         t.hub.On("GET", "/api/groups", Reply{404, ""});
       },
       {},
       1},
      {"registry: error status",
       {"list", "repositories"},
       [](StrictExitTest& t) {
         t.hub.On("GET", "/api/registries/repositories", Reply{500, "[]"});
       },
       {},
       1},
      {"registry: refused AOT request",
       {"add", "aot", "img:1", "-c", "c", "-t", "t", "-a", "a"},
       [](StrictExitTest& t) {
         t.hub.On("POST", "/api/registries/repositories/images/aot", Reply{400, "bad target"});
       },
       {},
       1},
      {"users: not found",
       {"show", "user"},
       [](StrictExitTest& t) {
         t.hub.On("GET", "/api/users/auth0%7Ctest-user/detail", Reply{404, ""});
       },
       {},
       1},
      {"login: input ended at the prompt",
       {"login", "-a"},
       [](StrictExitTest& t) {
         t.profile.accountId = "";
         t.profile.idToken = "id.token.sig";
         // Start of the year 2100 in Unix seconds, so the token does not count as expired.
         t.profile.idTokenExpiry = 4102444800;
         t.WriteProfile();
         t.hub.On("GET", "/api/users/auth0%7Ctest-user/accounts",
                  Reply{200, R"([{"AccountUUID":"a1","Name":"Acme"},{"AccountUUID":"a2","Name":"Beta"}])"});
       },
       "",
       1},
      {"devices: success stays 0",
       {"show", "device", "D1"},
       [](StrictExitTest& t) {
         // The login case emptied the account and replaced the ID token, so the whole profile is
         // reset before the hub's addresses are filled in again.
         t.profile = LoggedInProfile{};
         t.profile.serverUrl = t.hub.Url();
         t.profile.authDomain = t.hub.Host();
         t.WriteProfile();
         // This target answered "not json" earlier; the new reply has to take over for the command
         // to succeed.
         t.hub.On("GET", "/api/devices/D1", Reply{200, kDevice});
       },
       {},
       0},
  };
  for (const auto& c : cases) Check(c);
}

}  // namespace
}  // namespace kesu::test
