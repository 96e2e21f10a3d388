// Tokens in the system keyring (`tokenstorage: keyring`) against a real
// Secret Service: gnome-keyring-daemon on a private session bus. A login
// stores both tokens there and leaves none in the file, the commands send
// the keyring's token, logout deletes the items; without a usable keyring
// the command fails and no token is written anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/hub_test.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "support/tokens.hpp"

namespace kesu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr int64_t kFarFuture = 4102444800;  // 2100-01-01 00:00 UTC
const std::string kIdToken = MakeToken(R"({"sub":"auth0|user-1","exp":4102444800})");
const std::string kHubToken = MakeToken(R"({"sub":"auth0|user-1","exp":4102444800,"scope":"hub"})");
const std::string kUserPath = "/api/users/auth0%7Cuser-1";
const std::string kAcme = "11111111-aaaa-bbbb-cccc-000000000001";
const std::string kPlant = "33333333-aaaa-bbbb-cccc-000000000003";

class KeyringTest : public HubTest {
 protected:
  void SetUp() override {
    if (std::string missing = MissingKeyringPrograms(); !missing.empty()) GTEST_SKIP() << "missing: " << missing;
  }

  // A logged-out profile whose next login goes to the keyring.
  void LoggedOutWithKeyring() {
    profile.accessToken = "";
    profile.accessTokenExpiry = 0;
    profile.idToken = "";
    profile.idTokenExpiry = 0;
    profile.accountId = kAcme;
    profile.tokenStorage = "keyring";
    WriteProfile();
  }

  // A valid login whose tokens the keyring is said to hold.
  void LoggedInWithKeyring() {
    profile.accessToken = "";
    profile.accessTokenExpiry = kFarFuture;
    profile.tokenStorage = "keyring";
    profile.tokenLocation = "keyring";
    WriteProfile();
  }

  void ScriptLogin() {
    hub.On("POST", "/oauth/device/code",
           Reply{200, R"({"device_code":"dc","user_code":"ABCD","verification_uri":"https://id.example/a",)"
                      R"("expires_in":10,"interval":1,"verification_uri_complete":"https://id.example/a?c=ABCD"})"});
    hub.On("POST", "/oauth/token", Reply{200, R"({"id_token":")" + kIdToken + R"(","token_type":"Bearer"})"});
    hub.On("GET", kUserPath + "/tenants?account_id=" + kAcme,
           Reply{200,
                 R"([{"id":")" + kPlant + R"(","name":"Plant","accountId":")" + kAcme + R"(","accountName":"Acme"}])"});
    hub.On("POST", "/api/auth/token", Reply{200, kHubToken});
  }

  RunResult RunWith(std::vector<std::string> args, const EnvList& env) const {
    RunOptions options = Options(std::move(args));
    options.env.insert(options.env.end(), env.begin(), env.end());
    return RunKesu(options);
  }

  void ExpectNoTokenInTheFile() const {
    const std::string file = home.ReadConfig();
    EXPECT_THAT(file, Not(HasSubstr(kHubToken)));
    EXPECT_THAT(file, Not(HasSubstr(kIdToken)));
    EXPECT_EQ(home.ConfigValue("production.accesstoken").value_or("<missing>"), "");
    EXPECT_EQ(home.ConfigValue("production.idtoken").value_or("<missing>"), "");
  }
};

TEST_F(KeyringTest, LoginStoresInTheKeyringCommandsUseItLogoutDeletesIt) {
  SecretService keyring(home.Path());
  ASSERT_TRUE(keyring.Ready()) << keyring.Failure();
  LoggedOutWithKeyring();
  ScriptLogin();
  // A hub that echoes the token it received: printed, it is redacted all the same.
  hub.On("GET", "/api/devices", Reply{200, R"([{"DeviceName":")" + kHubToken + R"("}])"});

  RunResult login = RunWith({"login", "--nobrowser"}, keyring.Env());
  ASSERT_EQ(login.status, 0) << login.out << login.err;
  EXPECT_THAT(login.out, HasSubstr("Successfully logged into Kesu Hub API with scope: tenant"));
  ExpectNoTokenInTheFile();
  // The expiry times stay in the file: the login check needs no keyring.
  EXPECT_EQ(home.ConfigValue("production.accesstokenexpiry"), std::to_string(kFarFuture));
  EXPECT_EQ(home.ConfigValue("production.idtokenexpiry"), std::to_string(kFarFuture));
  EXPECT_EQ(home.ConfigValue("production.tokenlocation"), "keyring");

  RunResult list = RunWith({"list", "devices"}, keyring.Env());
  EXPECT_EQ(list.status, 0) << list.out << list.err;
  EXPECT_EQ(hub.Requests().back().Header("Authorization"), "Bearer " + kHubToken);
  EXPECT_THAT(list.out, HasSubstr("[redacted]"));
  EXPECT_THAT(list.out, Not(HasSubstr(kHubToken)));

  RunResult status = RunWith({"status"}, keyring.Env());
  EXPECT_EQ(status.status, 0);
  EXPECT_THAT(status.out, HasSubstr("\nTokens stored in: the system keyring\n"));
  EXPECT_THAT(status.out, Not(HasSubstr(kHubToken)));

  RunResult logout = RunWith({"logout"}, keyring.Env());
  EXPECT_EQ(logout.status, 0);
  EXPECT_EQ(logout.out, "logout successful\n");
  // The items are gone: a login said to be valid finds no token to send.
  LoggedInWithKeyring();
  const size_t before = hub.Requests().size();
  RunResult after = RunWith({"list", "devices"}, keyring.Env());
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out, "the system keyring holds no kesu production access token: run kesu login\n");
  EXPECT_EQ(hub.Requests().size(), before);
}

// A change of `tokenstorage` takes effect at the next login, which brings the
// other token along; leaving a keyring that can no longer be read still works.
TEST_F(KeyringTest, TheNextLoginMovesBothTokensWhereTheKeySays) {
  profile.accountId = kAcme;
  profile.userId = "auth0|user-1";
  profile.idToken = kIdToken;
  profile.idTokenExpiry = kFarFuture;
  profile.tokenStorage = "keyring";
  WriteProfile();
  ScriptLogin();
  allowUnscripted = true;
  {
    SecretService keyring(home.Path());
    ASSERT_TRUE(keyring.Ready()) << keyring.Failure();
    RunResult toKeyring = RunWith({"login"}, keyring.Env());
    ASSERT_EQ(toKeyring.status, 0) << toKeyring.out;
    ExpectNoTokenInTheFile();
    EXPECT_EQ(hub.Requests().back().Header("Authorization"), "Bearer " + kIdToken);
  }
  // Back to the file, with the keyring gone: a new identity token is fetched.
  std::string file = home.ReadConfig();
  file.replace(file.find("tokenstorage: keyring"), 21, "tokenstorage: file");
  home.WriteConfig(file);
  RunResult toFile = RunWith({"login", "--nobrowser"}, {});
  EXPECT_EQ(toFile.status, 0) << toFile.out;
  EXPECT_EQ(home.ConfigValue("production.accesstoken"), kHubToken);
  EXPECT_EQ(home.ConfigValue("production.idtoken"), kIdToken);
  EXPECT_EQ(home.ConfigValue("production.tokenlocation"), "file");
}

// Asked for the keyring, the login never falls back to the file: the identity
// token it was given is stored nowhere and nothing more is asked.
TEST_F(KeyringTest, LoginWithoutAnyBusFailsAndStoresNoToken) {
  LoggedOutWithKeyring();
  ScriptLogin();
  allowUnscripted = true;

  RunResult login = RunWith({"login", "--nobrowser"}, {});

  EXPECT_EQ(login.status, 1);
  EXPECT_THAT(login.out, HasSubstr("the system keyring is not available: no D-Bus session bus\n"));
  ExpectNoTokenInTheFile();
  for (const auto& request : hub.Requests()) EXPECT_NE(request.Path(), "/api/auth/token");
}

// A command that sends the token refuses before any request when the keyring
// cannot be asked: a bus without the service answers at once, one that never
// answers is given up on within the probe's 3 s.
TEST_F(KeyringTest, CommandsRefuseWhenTheKeyringCannotBeAsked) {
  LoggedInWithKeyring();
  SecretService busOnly(home.Path(), SecretService::Kind::BusOnly);
  ASSERT_TRUE(busOnly.Ready()) << busOnly.Failure();

  // A socket that takes connections and never says a word.
  TempDir silent("kesu-silent-bus-");
  const std::string socketPath = (silent.Path() / "bus").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  struct Case {
    const char* name;
    EnvList env;
    std::string reason;
    std::chrono::milliseconds within;
  };
  const std::vector<Case> cases = {
      {"no bus", {}, "no D-Bus session bus", 2s},
      {"bus without the service", busOnly.Env(), "", 2s},
      {"silent bus",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath}},
       "no answer from the Secret Service within 3 s",
       8s},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunWith({"list", "devices"}, c.env);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_THAT(r.out, StartsWith("the system keyring is not available: " + c.reason)) << c.name;
    EXPECT_LT(took, c.within) << c.name;
  }
  ::close(listener);
  EXPECT_TRUE(hub.Requests().empty());

  // Tokens the keyring keeps are not forgotten by a logout that cannot reach it.
  RunResult logout = RunWith({"logout"}, {});
  EXPECT_EQ(logout.status, 1);
  EXPECT_EQ(logout.out, "the system keyring is not available: no D-Bus session bus\n");
  EXPECT_EQ(home.ConfigValue("production.accesstokenexpiry"), "0");
}

// A value that names no storage is refused before the login asks anything.
TEST_F(KeyringTest, AnUnknownStorageIsRefusedNotGuessed) {
  profile.tokenStorage = "keychain";
  WriteProfile();
  RunResult login = Run({"login"});
  EXPECT_EQ(login.status, 1);
  EXPECT_EQ(login.out, "tokenstorage must be file or keyring, not \"keychain\"\n");
  EXPECT_TRUE(hub.Requests().empty());
  RunResult status = Run({"status"});
  EXPECT_THAT(status.out, HasSubstr("; tokenstorage must be file or keyring, not \"keychain\"\n"));
}

}  // namespace
}  // namespace kesu::test
