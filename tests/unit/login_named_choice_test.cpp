// `login --account` and `--tenant`: the account and tenant named on the
// command line are picked from the lists the prompt would show, with no
// prompt; a name that picks none or several fails with the list on standard
// error, status 1 and nothing stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "cli/command.hpp"
#include "cmd/commands.hpp"
#include "cmd/login/hub_token.hpp"
#include "config/config.hpp"
#include "support/fake_hub.hpp"
#include "support/fake_io.hpp"
#include "support/tokens.hpp"

namespace kesu::test {
namespace {

using ::testing::HasSubstr;

// Measured from kStart at 1700000000, this token expires after 3600 seconds and the hub token
// after 7200, so both are still valid on the fake clock.
const std::string kIdToken = MakeToken(R"({"sub":"auth0|user-1","exp":1700003600})");
const std::string kHubToken = MakeToken(R"({"sub":"auth0|user-1","exp":1700007200})");
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// The result holds positions in the entry list, so its size tells the caller whether none, one or
// several matched. A weaker kind of match counts only when the stronger ones found nothing: "Beta"
// gives {2} alone, although "beta" at 3 also matches in any case.
TEST(LoginNamedChoice, IdentifierFirstThenExactNameThenNameInAnyCase) {
  const std::vector<cmd::login::ListEntry> entries = {
      {"Acme", "acc-1"}, {"acc-1", "acc-2"}, {"Beta", "acc-3"}, {"beta", "acc-4"}, {"Gamma", "acc-5"}};
  struct Case {
    const char* named;
    std::vector<size_t> matches;
  };
  const std::vector<Case> cases = {
      {"acc-1", {0}},    // an identifier wins over a name that reads the same
      {"Beta", {2}},     // an exact name wins over one that differs in case
      {"gamma", {4}},    // otherwise any case
      {"BETA", {2, 3}},  // two in any case: ambiguous
      {"Delta", {}},     // none
      {"acc", {}},       // no prefixes
  };
  for (const auto& c : cases) EXPECT_EQ(cmd::login::MatchEntries(entries, c.named), c.matches) << c.named;
}

// Each test runs the real command tree against a fake hub. SetUp fills the configuration and the
// hub's replies, Run executes one command line, and the test then reads the captured output, the
// stored values and the requests the hub recorded.
class LoginNamedChoiceFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // TLS connections to the fake hub can be verified only if its CA file is trusted. The last
    // argument replaces a value already set in the environment.
    setenv("SSL_CERT_FILE", hub.CaFile().c_str(), 1);
    // A valid identity token: no device flow. Nothing is written to disk.
    config::ResetStoreForTesting();
    config::Set("environment", "production");
    config::SetEnvValue("production", "serverurl", hub.Url());
    config::SetEnvValue("production", "authdomain", hub.Host());
    config::SetEnvValue("production", "authclientid", "cli-client");
    config::SetEnvValue("production", "idtoken", kIdToken);
    // This is the same instant as the token's exp claim, one hour after the fake clock's start.
    config::SetEnvValueInt64("production", "idtokenexpiry", 1700003600);
    config::SetEnvValue("production", "userid", "auth0|user-1");
    // "acc-0" is missing from the hub's list on purpose: a test can then tell an untouched account
    // from one that login has just stored.
    config::SetEnvValue("production", "accountid", "acc-0");
    // The "|" in the user identifier must arrive percent-encoded as %7C for this path to match.
    // "Beta" and "beta" differ only in case, which makes "BETA" ambiguous.
    hub.On("GET", "/api/users/auth0%7Cuser-1/accounts",
           Reply{200, R"([{"AccountUUID":"acc-1","Name":"Acme"},{"AccountUUID":"acc-2","Name":"Beta"},)"
                      R"({"AccountUUID":"acc-3","Name":"beta"}])"});
    // The reply is registered for acc-2 alone, so the tenant request must carry the account that
    // was just chosen.
    hub.On("GET", "/api/users/auth0%7Cuser-1/tenants?account_id=acc-2",
           Reply{200, R"([{"id":"ten-1","name":"Plant","accountId":"acc-2","accountName":"Beta"},)"
                      R"({"id":"ten-2","name":"Mill","accountId":"acc-2","accountName":"Beta"}])"});
    hub.On("POST", "/api/auth/token", Reply{200, kHubToken});
  }
  void TearDown() override {
    // The environment and the configuration store belong to the whole process, so both are put
    // back for the tests that follow.
    unsetenv("SSL_CERT_FILE");
    config::ResetStoreForTesting();
  }

  // A new command tree for each call keeps flags parsed in one run from showing up in the next.
  // The result is the exit status.
  int Run(std::vector<std::string> args) {
    auto root = cmd::NewRootCommand();
    return cli::Execute(*root, args, fake.io);
  }
  std::string Stored(const char* key) const { return config::GetEnvString("production", key); }
  // Tells whether the token exchange was attempted at all, whatever its answer was.
  bool TokenAsked() const {
    for (const auto& request : hub.Requests()) {
      if (request.Path() == "/api/auth/token") return true;
    }
    return false;
  }

  FakeHub hub;
  FakeIo fake{kStart};
};

// "acc-2" is found by identifier and "mill" finds "Mill" in any case. Naming a tenant is enough to
// set the tenant scope, so no scope flag is given.
TEST_F(LoginNamedChoiceFlow, TenantAndAccountChosenWithoutAPrompt) {
  EXPECT_EQ(Run({"login", "--account", "acc-2", "--tenant", "mill"}), 0);
  EXPECT_EQ(fake.out.str(),
            "Successfully logged into Kesu Hub API with scope: tenant, access level: Editor, account: Beta, tenant: "
            "Mill\n");
  EXPECT_EQ(fake.err.str(), "");
  EXPECT_EQ(fake.in.Left(), 0u);
  EXPECT_EQ(Stored("accountid"), "acc-2");
  EXPECT_EQ(Stored("tenantid"), "ten-2");
  EXPECT_EQ(Stored("scope"), "tenant");
  EXPECT_EQ(Stored("accesstoken"), kHubToken);
}

// Without a tenant the scope becomes account, and the success line says "account name:" where the
// tenant form says "account:".
TEST_F(LoginNamedChoiceFlow, AccountAloneMeansAccountScope) {
  EXPECT_EQ(Run({"login", "--account", "Acme"}), 0);
  EXPECT_THAT(fake.out.str(), HasSubstr("with scope: account, access level: Editor, account name: Acme\n"));
  EXPECT_EQ(Stored("accountid"), "acc-1");
  EXPECT_EQ(Stored("scope"), "account");
}

// The last row picks its account successfully and fails at the tenant, yet accountid must still be
// "acc-0". The account may therefore be stored only after every choice has succeeded.
TEST_F(LoginNamedChoiceFlow, NoMatchOrSeveralShowTheListAndStoreNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string accounts =
      "Account Name:Acme [0]\nAccountUUID: acc-1\nAccount Name:Beta [1]\nAccountUUID: acc-2\n"
      "Account Name:beta [2]\nAccountUUID: acc-3\n";
  const std::vector<Case> cases = {
      {{"login", "--account", "Gamma"}, "No account matches \"Gamma\"; the accounts are:\n" + accounts},
      {{"login", "--account", "BETA", "-t"}, "Several accounts match \"BETA\"; the accounts are:\n" + accounts},
      {{"login", "--account", "acc-2", "--tenant", "Forge"},
       "No tenant matches \"Forge\"; the tenants are:\nTenant Name:Plant [0]\nTenantUUID: ten-1\n"
       "Tenant Name:Mill [1]\nTenantUUID: ten-2\n"},
  };
  for (const auto& c : cases) {
    // The rows share one set of streams, which must be emptied so that each comparison sees the
    // output of its own run.
    fake.out.str("");
    fake.err.str("");
    EXPECT_EQ(Run(c.args), 1) << c.args[2];
    EXPECT_EQ(fake.err.str(), c.err) << c.args[2];
    EXPECT_EQ(fake.out.str(), "") << c.args[2];
    EXPECT_EQ(Stored("accountid"), "acc-0") << c.args[2];
    EXPECT_EQ(Stored("tenantid"), "") << c.args[2];
    EXPECT_EQ(Stored("accesstoken"), "") << c.args[2];
  }
  // The hub keeps its requests from all the rows, so one check after the loop covers every failed
  // choice.
  EXPECT_FALSE(TokenAsked());
}

// These conflicts are found from the flags alone, before the hub is contacted. The message goes to
// standard output, unlike the failed matches, which use standard error.
TEST_F(LoginNamedChoiceFlow, RefusedWithTheOperatorRoleOrAnotherScope) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // --tenant already implies the tenant scope, so adding -a asks for two scopes. "--account="
  // counts as given but empty, and is refused instead of being treated as absent.
  const std::vector<Case> cases = {
      {{"login", "--tenant", "Mill", "-y", "-t", "-z", "12345678-1234-1234-1234-123456789012"},
       "--account and --tenant cannot be used with --kesuadmin\n"},
      {{"login", "--tenant", "Mill", "-a"}, "Cannot set both tenant and account scope\n"},
      {{"login", "--account="}, "--account needs a name or an identifier\n"},
  };
  for (const auto& c : cases) {
    fake.out.str("");
    EXPECT_EQ(Run(c.args), 1) << c.out;
    EXPECT_EQ(fake.out.str(), c.out);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

}  // namespace
}  // namespace kesu::test
