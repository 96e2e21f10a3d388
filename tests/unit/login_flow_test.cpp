// A whole login run in-process through the command tree: the fake hub plays
// the identity provider and the hub, the user's answers are scripted, and the
// clock only moves when the polling sleeps on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "cli/command.hpp"
#include "cmd/commands.hpp"
#include "cmd/login/qr_code.hpp"
#include "config/config.hpp"
#include "support/fake_hub.hpp"
#include "support/fake_io.hpp"
#include "support/tokens.hpp"

namespace kesu::test {
namespace {

// Expires 3600 seconds after kStart and the hub token 7200 seconds after it. The different times
// let the tests see which token each stored expiry was taken from.
const std::string kIdToken = MakeToken(R"({"sub":"auth0|user-1","exp":1700003600})");
const std::string kHubToken = MakeToken(R"({"sub":"auth0|user-1","exp":1700007200})");
const std::string kVerificationUrl = "https://id.example/activate?user_code=ABCD";
// The fake clock starts here, before either token expires.
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// Runs commands against a fake hub with a configuration that lives only in memory. The environment
// variable and the configuration store belong to the whole process, so TearDown resets both to
// keep them from reaching the next test.
class LoginFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the TLS client accept the fake hub's certificate. It has to be set before a command
    // connects; the 1 replaces a value that is already there.
    setenv("SSL_CERT_FILE", hub.CaFile().c_str(), 1);
    // An existing profile without an identity token; nothing is written to disk.
    config::ResetStoreForTesting();
    config::Set("environment", "production");
    config::SetEnvValue("production", "serverurl", hub.Url());
    // The identity provider and the hub are the same fake server, told apart only by the request
    // path.
    config::SetEnvValue("production", "authdomain", hub.Host());
    config::SetEnvValue("production", "authclientid", "cli-client");
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    config::ResetStoreForTesting();
  }

  // Builds a new command tree for each call and returns the exit status. The arguments start at
  // the subcommand, without a program name.
  int Run(std::vector<std::string> args) {
    auto root = cmd::NewRootCommand();
    return cli::Execute(*root, args, fake.io);
  }

  FakeHub hub;
  FakeIo fake{kStart};
};

TEST_F(LoginFlowTest, DeviceFlowThenAccountAndTenantChosenByTheUser) {
  hub.On("POST", "/oauth/device/code",
         Reply{200, R"({"device_code":"dc","user_code":"ABCD","verification_uri":"https://id.example/activate",)"
                    R"("expires_in":60,"interval":5,"verification_uri_complete":")" +
                        kVerificationUrl + R"("})"});
  // Successive polls get these replies in turn: not yet confirmed, poll more slowly, and then the
  // identity token.
  hub.On("POST", "/oauth/token",
         std::vector<Reply>{Reply{403, R"({"error":"authorization_pending"})"}, Reply{400, R"({"error":"slow_down"})"},
                            Reply{200, R"({"id_token":")" + kIdToken + R"(","token_type":"Bearer"})"}});
  // The user id auth0|user-1 comes from the token's sub claim. Its bar has to be sent as %7C in
  // the path.
  hub.On("GET", "/api/users/auth0%7Cuser-1/accounts",
         Reply{200, R"([{"AccountUUID":"acc-1","Name":"Acme"},{"AccountUUID":"acc-2","Name":"Beta"}])"});
  // Registered for acc-2 only, so the tenant list is found only if the account chosen by the user
  // is passed on.
  hub.On("GET", "/api/users/auth0%7Cuser-1/tenants?account_id=acc-2",
         Reply{200, R"([{"id":"ten-1","name":"Plant","accountId":"acc-2","accountName":"Beta"},)"
                    R"({"id":"ten-2","name":"Mill","accountId":"acc-2","accountName":"Beta"}])"});
  hub.On("POST", "/api/auth/token", Reply{200, kHubToken});
  // The first "1" picks the second account, Beta. At the tenant prompt "x" is refused, and "1"
  // with a carriage return picks the second tenant, Mill.
  fake.in.Add("1");
  fake.in.Add("x");
  fake.in.Add("1\r");

  EXPECT_EQ(Run({"login"}), 0);

  EXPECT_EQ(fake.out.str(),
            "Check your browser to authenticate. If your browser does not open, please copy and paste the following "
            "URL into your browser: " +
                kVerificationUrl +
                "\n"
                "Account Name:Acme [0]\nAccountUUID: acc-1\nAccount Name:Beta [1]\nAccountUUID: acc-2\n"
                "\nMultiple Accounts found. Please select Account to use by integer designator:\n"
                "\nTenant Name:Plant [0]\nTenantUUID: ten-1\nTenant Name:Mill [1]\nTenantUUID: ten-2\n"
                "Multiple tenants with access found. Please select default tenant by integer designator:\n"
                "xis not a valid selection, please select again\n"
                "Multiple tenants with access found. Please select default tenant by integer designator:\n"
                "Successfully logged into Kesu Hub API with scope: tenant, access level: Editor, account: Beta, "
                "tenant: Mill\n");
  // Progress goes to standard error, so standard output holds only the prompts, lists and results.
  EXPECT_EQ(fake.err.str(), "Waiting for user to authenticate....");
  // Each poll is preceded by a pause. The interval starts at the 5 seconds from the device code
  // reply, stays 5 after authorization_pending, and grows by 5 to 10 after slow_down.
  EXPECT_EQ(fake.clock.pauses, (std::vector<int64_t>{5, 5, 10}));
  // The complete address with the user code is opened, not the shorter verification_uri.
  EXPECT_EQ(fake.browser.opened, std::vector<std::string>{kVerificationUrl});
  EXPECT_EQ(fake.in.Left(), 0u);

  EXPECT_EQ(config::Profile("idtoken"), kIdToken);
  // Taken from the exp claim of the identity token; the access token's expiry below comes from the
  // hub token in the same way.
  EXPECT_EQ(config::ProfileInt("idtokenexpiry"), 1700003600);
  EXPECT_EQ(config::Profile("userid"), "auth0|user-1");
  EXPECT_EQ(config::Profile("accesstoken"), kHubToken);
  EXPECT_EQ(config::ProfileInt("accesstokenexpiry"), 1700007200);
  EXPECT_EQ(config::Profile("accountid"), "acc-2");
  EXPECT_EQ(config::Profile("tenantid"), "ten-2");
  EXPECT_EQ(config::Profile("tenantname"), "Mill");
  EXPECT_EQ(config::Profile("scope"), "tenant");
  EXPECT_EQ(config::Profile("accesslevel"), "Editor");
}

// Where no browser can be seen, the address is shown and, for a terminal, drawn
// as a QR code on standard error before the polling starts.
TEST_F(LoginFlowTest, WithoutAUsableBrowserTheAddressIsShownAndDrawnForAPhone) {
  // The code is valid for 10 seconds at an interval of 5 and the user never confirms, so the
  // polling ends by expiry. The fake clock makes this take no real time.
  hub.On("POST", "/oauth/device/code",
         Reply{200, R"({"device_code":"dc","user_code":"ABCD","expires_in":10,"interval":5,)"
                    R"("verification_uri_complete":")" +
                        kVerificationUrl + R"("})"});
  hub.On("POST", "/oauth/token", Reply{403, R"({"error":"authorization_pending"})"});
  fake.browser.usable = false;
  // The QR code is drawn only when standard error is a terminal.
  fake.io.errIsTerminal = true;

  // A login that runs out of time still ends with status 0.
  EXPECT_EQ(Run({"login"}), 0);

  const std::string code = cmd::login::QrCodeText(kVerificationUrl);
  // An empty code would let the comparison of standard error below pass with nothing drawn.
  ASSERT_FALSE(code.empty());
  EXPECT_TRUE(fake.out.str().starts_with("Please go to " + kVerificationUrl + " to authenticate.\n")) << fake.out.str();
  EXPECT_EQ(fake.err.str(), code + "Waiting for user to authenticate...");
  EXPECT_TRUE(fake.browser.opened.empty());
}

TEST_F(LoginFlowTest, InputEndingDuringTheChoiceEndsTheLoginWithoutAToken) {
  // The stored identity token is valid for another hour on the fake clock, so the login skips the
  // device flow and goes straight to the accounts.
  config::SetEnvValue("production", "idtoken", kIdToken);
  config::SetEnvValueInt64("production", "idtokenexpiry", 1700003600);
  config::SetEnvValue("production", "userid", "auth0|user-1");
  hub.On("GET", "/api/users/auth0%7Cuser-1/accounts",
         Reply{200, R"([{"AccountUUID":"acc-1","Name":"Acme"},{"AccountUUID":"acc-2","Name":"Beta"}])"});

  // No answers were scripted, so the first read at the account prompt already meets the end of
  // input.
  EXPECT_EQ(Run({"login", "--accountscope"}), 0);

  EXPECT_EQ(fake.out.str(),
            "Account Name:Acme [0]\nAccountUUID: acc-1\nAccount Name:Beta [1]\nAccountUUID: acc-2\n"
            "\nMultiple Accounts found. Please select Account to use by integer designator:\n"
            "No selection made: standard input has ended\n");
  EXPECT_EQ(fake.err.str(), "");
  EXPECT_TRUE(fake.clock.pauses.empty());
  EXPECT_EQ(config::Profile("accesstoken"), "");
  // The one request is the account list; no hub token was asked for after the choice failed.
  EXPECT_EQ(hub.Requests().size(), 1u);
}

}  // namespace
}  // namespace kesu::test
