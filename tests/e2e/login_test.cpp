// `kesu login` and `kesu logout` against the fake hub, which also plays the
// environment-details service and the identity provider. Identity and hub
// tokens are compact tokens built here; the device flow polls at one-second
// intervals, so only the tests about it wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/hub_test.hpp"
#include "support/tokens.hpp"

namespace kesu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// 2100-01-01 00:00 UTC: far enough for every token here to be unexpired.
constexpr int64_t kFarFuture = 4102444800;
// The exp claim carries a fraction so that rounding shows: 4102444800.5 has to be stored as
// 4102444801. The `|` in sub is there because it must become %7C in a URL path.
const std::string kIdToken = MakeToken(R"({"sub":"auth0|user-1","exp":4102444800.5})");
// A whole-number exp is stored unchanged. The extra scope claim makes this token differ from
// kIdToken, so a check can tell which of the two was sent or stored.
const std::string kHubToken = MakeToken(R"({"sub":"auth0|user-1","exp":4102444800,"scope":"hub"})");
const std::string kUserPath = "/api/users/auth0%7Cuser-1";           // sub of kIdToken
const std::string kStoredUserPath = "/api/users/auth0%7Ctest-user";  // LoggedInProfile's userid

// Equals the verification_uri_complete of the scripted device flow, not its shorter
// verification_uri; the expected output names this one.
const std::string kVerificationUrl = "https://id.example/activate?user_code=ABCD-EFGH";
const std::string kAcme = "11111111-aaaa-bbbb-cccc-000000000001";
const std::string kBeta = "22222222-aaaa-bbbb-cccc-000000000002";
const std::string kPlant = "33333333-aaaa-bbbb-cccc-000000000003";
// The upper-case group shows that an operator's identifier is sent and stored in the letter case
// it was typed in.
const std::string kOperatorId = "44444444-AAAA-bbbb-cccc-000000000004";

// Builds the error body of a token poll for whichever code is passed, not just the pending one:
// "access_denied" gives {"error":"access_denied"}. The text is not escaped, so it must hold no
// quotes or backslashes.
std::string Pending(const char* error) { return std::string(R"({"error":")") + error + R"("})"; }

// One element of the accounts array; callers add the brackets and commas. Values go in unescaped.
// The keys are capitalised here, unlike those of a tenant.
std::string AccountJson(const std::string& id, const std::string& name) {
  return R"({"AccountUUID":")" + id + R"(","Name":")" + name + R"(","Description":"about )" + name + R"("})";
}

// One element of the tenants array. It names its own account, so a listing asked for one account
// can hold a tenant of another; SeveralTenantsAskEveryTime relies on that.
std::string TenantJson(const std::string& id, const std::string& name, const std::string& accountId,
                       const std::string& accountName) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","accountId":")" + accountId + R"(","accountName":")" +
         accountName + R"(","userHasAccess":true})";
}

// Shared helpers for the login tests. A test edits `profile` and writes it, scripts the hub's
// answers, runs the program, then compares output, recorded requests and stored configuration.
// Changes to `profile` have to come before the write, or the program does not see them.
class LoginTest : public HubTest {
 protected:
  // The identity token is still valid: the login skips the device flow.
  void WithFreshIdToken() {
    // The token's sub is auth0|user-1 while the stored user id stays auth0|test-user. Requests
    // under kStoredUserPath therefore prove that a login with a fresh token takes the user from
    // the profile and not from the token.
    profile.idToken = kIdToken;
    profile.idTokenExpiry = kFarFuture;
    WriteProfile();
  }

  // Points both the server and the identity provider at the fake hub, so the requests of a whole
  // login land in one ordered log. ServerURL is a full address but authDomain is the host alone.
  // The region key has no counterpart among the stored profile keys.
  void ScriptEnvironment(const std::string& name) {
    hub.On("GET", "/api/environment?environment=" + name,
           Reply{200, R"({"ServerURL":")" + hub.Url() + R"(","authDomain":")" + hub.Host() +
                          R"(","clientID":"cli-client","region":"eu"})"});
  }

  // `polls` holds the answers to successive token polls, the first for the first poll. The
  // interval of 1 makes each further poll cost about a second, so keep the lists short.
  void ScriptDeviceFlow(std::vector<Reply> polls) {
    hub.On("POST", "/oauth/device/code",
           Reply{200, R"({"device_code":"dev-code-1","user_code":"ABCD-EFGH",)"
                      R"("verification_uri":"https://id.example/activate","expires_in":10,"interval":1,)"
                      R"("verification_uri_complete":")" +
                          kVerificationUrl + R"("})"});
    hub.On("POST", "/oauth/token", std::move(polls));
  }

  // The stored expiry comes from the exp claim inside the identity token, not from expires_in
  // here. The access and refresh tokens have recognisable values so that the tracing test can
  // search the output for them.
  static Reply IdTokenReply() {
    return Reply{200, R"({"access_token":"idp-access","refresh_token":"idp-refresh","id_token":")" + kIdToken +
                          R"(","token_type":"Bearer","expires_in":86400})"};
  }

  // `userPath` must already be percent-encoded, and `accountsJson` must be the complete array with
  // its brackets.
  void ScriptAccounts(const std::string& userPath, const std::string& accountsJson) {
    hub.On("GET", userPath + "/accounts", Reply{200, accountsJson});
  }

  // Takes a whole Reply rather than a JSON text so that a test can also answer with a status such
  // as 404. The account id is put into the query as it is; identifiers that need escaping are
  // scripted directly with hub.On.
  void ScriptTenants(const std::string& userPath, const std::string& accountId, Reply reply) {
    hub.On("GET", userPath + "/tenants?account_id=" + accountId, std::move(reply));
  }

  // By default the hub answers with the bare token as plain text, not wrapped in JSON. Pass
  // another Reply to script a refusal or an unusable body.
  void ScriptHubToken(Reply reply = Reply{200, kHubToken, {{"Content-Type", "text/plain"}}}) {
    hub.On("POST", "/api/auth/token", std::move(reply));
  }

  // Lists method and full target, query included, in the order the hub recorded them. Compared
  // with ElementsAre, the list proves the order of the requests and also that no others were made.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : hub.Requests()) targets.push_back(request.method + " " + request.target);
    return targets;
  }

  // The one request to `path`; fails the test when there is not exactly one.
  RecordedRequest Only(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const auto& request : hub.Requests()) {
      if (request.Path() == path) found.push_back(request);
    }
    EXPECT_EQ(found.size(), 1u) << path;
    // EXPECT_EQ records a failure but does not leave the function. With no match, front() on the
    // empty vector would be undefined, so an empty record is returned and the caller's own checks
    // fail normally.
    return found.empty() ? RecordedRequest{} : found.front();
  }

  // The marker keeps an absent key apart from one stored with an empty value: a comparison with ""
  // passes only if the key exists.
  std::string Config(const std::string& path) const { return home.ConfigValue(path).value_or("<missing>"); }

  std::string Escaped(const std::string& url) const {
    std::string out;
    for (char c : url) {
      if (c == ':')
        out += "%3A";
      else if (c == '/')
        out += "%2F";
      else
        out += c;
    }
    return out;
  }

  // The exact body of the token exchange; it is compared as text, so the order of the keys counts.
  // `scope` starts with a slash and is appended to the hub's address, as in "/tenant", while the
  // audience is that address without a trailing slash.
  std::string TokenBody(const std::string& scope, const std::string& id, const std::string& role) const {
    return R"({"grant_type":"offline_access","token_scope":")" + hub.Url() + scope + R"(","audience":")" + hub.Url() +
           R"(","token_scope_id":")" + id + R"(","requested_role":")" + role + R"("})";
  }

  // The headers of the login's hub requests: the identity token as bearer,
  // nothing of the hub header set beyond `expected`.
  void ExpectIdTokenHeaders(const RecordedRequest& request, bool withCacheAndType) const {
    // Pass true for the token exchange, a POST with a JSON body, and false for the account and
    // tenant listings. A HeaderCount of 0 asserts that the header was not sent at all, which a
    // comparison with an empty value might not show.
    EXPECT_EQ(request.Header("Authorization"), "Bearer " + kIdToken) << request.target;
    EXPECT_EQ(request.HeaderCount("Accept-Encoding"), 0u) << request.target;
    if (withCacheAndType) {
      EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
      EXPECT_EQ(request.Header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(request.HeaderCount("Cache-Control"), 0u) << request.target;
      EXPECT_EQ(request.HeaderCount("Content-Type"), 0u) << request.target;
    }
  }

  // The closing line of a tenant login only. Account and operator logins word theirs differently
  // and start with a line feed, so their tests spell it out.
  static std::string Success(const std::string& role, const std::string& account, const std::string& tenant) {
    return "Successfully logged into Kesu Hub API with scope: tenant, access level: " + role + ", account: " + account +
           ", tenant: " + tenant + "\n";
  }
};

// The configuration names the environment service and nothing else, so there is no profile to
// reuse. Production is then the environment asked for and Editor the role requested.
TEST_F(LoginTest, FirstLoginRunsTheWholeFlowAndStoresEveryProfileKey) {
  home.WriteConfig("environmentservice: " + hub.Url() + "\n");
  ScriptEnvironment("production");
  // The 400 with authorization_pending must be taken as "ask again", not as a failure; the second
  // poll delivers the token.
  ScriptDeviceFlow({Reply{400, Pending("authorization_pending")}, IdTokenReply()});
  ScriptAccounts(kUserPath, "[" + AccountJson(kAcme, "Acme") + "]");
  ScriptTenants(kUserPath, kAcme, Reply{200, "[" + TenantJson(kPlant, "Plant 1", kAcme, "Acme") + "]"});
  ScriptHubToken();

  RunResult r = Run({"login", "--nobrowser"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Please go to " + kVerificationUrl + " to authenticate.\n" + Success("Editor", "Acme", "Plant 1"));
  // The number of dots follows the number of polls: two polls give three dots here, while the
  // tests with a single poll expect two.
  EXPECT_EQ(r.err, "Waiting for user to authenticate...");
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kIdToken)));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kHubToken)));
  EXPECT_THAT(Targets(), ElementsAre("GET /api/environment?environment=production", "POST /oauth/device/code",
                                     "POST /oauth/token", "POST /oauth/token", "GET " + kUserPath + "/accounts",
                                     "GET " + kUserPath + "/tenants?account_id=" + kAcme, "POST /api/auth/token"));

  // `auto` makes a copy of the log, so the references below stay valid. Indexes 0 to 6 follow the
  // order of the targets listed above: details, device code, two polls, accounts, tenants, token
  // exchange.
  const auto requests = hub.Requests();
  const RecordedRequest& environment = requests[0];
  EXPECT_EQ(environment.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(environment.Header("Content-Type"), "application/json");
  EXPECT_EQ(environment.HeaderCount("Authorization"), 0u);
  EXPECT_EQ(environment.body, "");

  // The identity provider's audience is the hub's address with a trailing slash, unlike the
  // audience in TokenBody, which has none. The form fields are compared as one string, so their
  // order is fixed too.
  const std::string audience = "audience=" + Escaped(hub.Url() + "/");
  EXPECT_EQ(requests[1].body, audience + "&client_id=cli-client&scope=openid");
  EXPECT_EQ(requests[2].body, audience +
                                  "&client_id=cli-client&device_code=dev-code-1"
                                  "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  // A repeated poll must send the same device code and fields as the first one.
  EXPECT_EQ(requests[3].body, requests[2].body);
  // These requests obtain the identity token, so there is nothing yet to send as a bearer. They
  // are form posts, hence a content type other than that of the JSON exchange.
  for (size_t i : {1, 2, 3}) {
    EXPECT_EQ(requests[i].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[i].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[i].HeaderCount("Authorization"), 0u);
  }
  ExpectIdTokenHeaders(requests[4], false);
  ExpectIdTokenHeaders(requests[5], false);
  ExpectIdTokenHeaders(requests[6], true);
  EXPECT_EQ(requests[6].body, TokenBody("/tenant", kPlant, "Editor"));

  // Comparing as sets leaves the order of the keys free but allows neither a missing nor an
  // additional one.
  const auto top = home.ConfigKeys("");
  EXPECT_EQ(std::set<std::string>(top.begin(), top.end()),
            (std::set<std::string>{"environmentservice", "environment", "production"}));
  const auto keys = home.ConfigKeys("production");
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            (std::set<std::string>{"serverurl", "authdomain", "authclientid", "accesstoken", "accesstokenexpiry",
                                   "idtoken", "idtokenexpiry", "accountid", "tenantid", "accountname", "tenantname",
                                   "userid", "deviceid", "devicename", "scope", "accesslevel"}));
  // The set comparison would hide a key written twice; the count of 16 does not.
  EXPECT_EQ(keys.size(), 16u);
  EXPECT_EQ(Config("environment"), "production");
  EXPECT_EQ(Config("production.serverurl"), hub.Url());
  EXPECT_EQ(Config("production.authdomain"), hub.Host());
  EXPECT_EQ(Config("production.authclientid"), "cli-client");
  EXPECT_EQ(Config("production.accesstoken"), kHubToken);
  EXPECT_EQ(Config("production.accesstokenexpiry"), std::to_string(kFarFuture));
  EXPECT_EQ(Config("production.idtoken"), kIdToken);
  EXPECT_EQ(Config("production.idtokenexpiry"), std::to_string(kFarFuture + 1));  // 0.5 rounds up
  EXPECT_EQ(Config("production.userid"), "auth0|user-1");
  EXPECT_EQ(Config("production.accountid"), kAcme);
  EXPECT_EQ(Config("production.accountname"), "Acme");
  EXPECT_EQ(Config("production.tenantid"), kPlant);
  EXPECT_EQ(Config("production.tenantname"), "Plant 1");
  EXPECT_EQ(Config("production.scope"), "tenant");
  EXPECT_EQ(Config("production.accesslevel"), "Editor");
  // Empty rather than "<missing>": a login without a device still writes both device keys.
  EXPECT_EQ(Config("production.deviceid"), "");
  EXPECT_EQ(Config("production.devicename"), "");
}

// With no stored account the login has to list the accounts, and a single entry is taken without a
// question; the same goes for the tenants. The role Admin comes from the stored access level.
TEST_F(LoginTest, OneAccountAndOneTenantAskNothing) {
  profile.accountId = "";
  WithFreshIdToken();
  ScriptAccounts(kStoredUserPath, "[" + AccountJson(kAcme, "Acme") + "]");
  ScriptTenants(kStoredUserPath, kAcme, Reply{200, "[" + TenantJson(kPlant, "Plant 1", kAcme, "Acme") + "]"});
  ScriptHubToken();

  // The "0" would answer a prompt if one appeared. An output of nothing but the success line shows
  // that none did, and the input is simply left unread.
  RunResult r = Run({"login"}, "0\n");

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Success("Admin", "Acme", "Plant 1"));
  EXPECT_EQ(r.err, "");
  // The stored endpoints are used: no environment details, no device flow.
  EXPECT_THAT(Targets(),
              ElementsAre("GET " + kStoredUserPath + "/accounts",
                          "GET " + kStoredUserPath + "/tenants?account_id=" + kAcme, "POST /api/auth/token"));
  EXPECT_EQ(Only("/api/auth/token").body, TokenBody("/tenant", kPlant, "Admin"));
  EXPECT_EQ(Config("production.accesstoken"), kHubToken);
  EXPECT_EQ(Config("production.accountid"), kAcme);
  EXPECT_EQ(Config("production.tenantname"), "Plant 1");
}

// An account login with two choices, 0 and 1. It needs no tenant, so no tenant listing is
// scripted.
TEST_F(LoginTest, SeveralAccountsAskUntilAValidDesignatorArrives) {
  profile.accountId = "";
  WithFreshIdToken();
  ScriptAccounts(kStoredUserPath, "[" + AccountJson(kAcme, "Acme") + "," + AccountJson(kBeta, "Beta") + "]");
  ScriptHubToken();

  // Covers each kind of answer: "x" is no number, "-1" lies below the range, "2" is one past the
  // last index, and "1" is accepted although a carriage return follows it. Three refusals and one
  // success make the prompt appear four times.
  RunResult r = Run({"login", "-a"}, "x\n-1\n2\n1\r\n");

  // This prompt starts with a line feed; the one for tenants does not. A refused answer is echoed
  // directly before "is not a valid selection", with no space between.
  const std::string prompt = "\nMultiple Accounts found. Please select Account to use by integer designator:\n";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Account Name:Acme [0]\nAccountUUID: " + kAcme + "\nAccount Name:Beta [1]\nAccountUUID: " + kBeta +
                       "\n" + prompt + "xis not a valid selection, please select again\n" + prompt +
                       "-1is not a valid selection, please select again\n" + prompt +
                       "2is not a valid selection, please select again\n" + prompt +
                       "\nSuccessfully logged into Kesu Hub API with scope: account, access level: Admin, "
                       "account name: Beta\n");
  const RecordedRequest token = Only("/api/auth/token");
  // At account scope the identifier in the request is that of the chosen account, here Beta's.
  EXPECT_EQ(token.body, TokenBody("/account", kBeta, "Admin"));
  ExpectIdTokenHeaders(token, true);
  EXPECT_EQ(Config("production.accountid"), kBeta);
  EXPECT_EQ(Config("production.accountname"), "Beta");
  EXPECT_EQ(Config("production.scope"), "account");
  EXPECT_EQ(Config("production.accesslevel"), "Admin");
  EXPECT_EQ(Config("production.accesstoken"), kHubToken);
}

// The profile already holds a tenant, yet a listing of several still leads to the question. West
// belongs to Beta although the listing was asked for the stored account, so choosing it must also
// switch the stored account.
TEST_F(LoginTest, SeveralTenantsAskEveryTime) {
  WithFreshIdToken();
  const std::string& account = profile.accountId;
  ScriptTenants(
      kStoredUserPath, account,
      Reply{200, "[" + TenantJson("t-0", "North", account, "Acme") + "," + TenantJson("t-1", "South", account, "Acme") +
                     "," + TenantJson("t-2", "West", kBeta, "Beta") + "]"});
  ScriptHubToken();

  // With indexes 0 to 2, "5" is refused. The "2" is cut off by the end of input instead of a line
  // feed and must still count as an answer.
  RunResult r = Run({"login", "-d"}, "5\n2");  // the last answer has no line feed

  const std::string prompt =
      "Multiple tenants with access found. Please select default tenant by integer designator:\n";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nTenant Name:North [0]\nTenantUUID: t-0\nTenant Name:South [1]\nTenantUUID: t-1\n"
            "Tenant Name:West [2]\nTenantUUID: t-2\n" +
                prompt + "5is not a valid selection, please select again\n" + prompt +
                Success("Editor", "Beta", "West"));
  EXPECT_EQ(Only("/api/auth/token").body, TokenBody("/tenant", "t-2", "Editor"));
  EXPECT_EQ(Config("production.tenantid"), "t-2");
  // The account id and name are taken from the chosen tenant's entry, not from the account whose
  // tenants were listed.
  EXPECT_EQ(Config("production.accountid"), kBeta);
  EXPECT_EQ(Config("production.accountname"), "Beta");
}

// The one answer, "7", is out of range for two accounts, and then input ends. Asking again would
// never finish, so the login has to stop: no token is requested and no account is stored.
TEST_F(LoginTest, EndOfInputWhileChoosingEndsTheLogin) {
  profile.accountId = "";
  WithFreshIdToken();
  ScriptAccounts(kStoredUserPath, "[" + AccountJson(kAcme, "Acme") + "," + AccountJson(kBeta, "Beta") + "]");

  RunResult r = Run({"login", "-a"}, "7\n");

  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, testing::EndsWith("7is not a valid selection, please select again\n"
                                       "\nMultiple Accounts found. Please select Account to use by integer "
                                       "designator:\nNo selection made: standard input has ended\n"));
  EXPECT_THAT(Targets(), ElementsAre("GET " + kStoredUserPath + "/accounts"));
  EXPECT_EQ(Config("production.accountid"), "");
}

// A 404 on the tenant listing is an answer and not an error: the user gets a fixed message in
// place of the hub's, the exit status stays 0, and no token exchange follows.
TEST_F(LoginTest, TenantsAnswered404MeanNoAccess) {
  WithFreshIdToken();
  ScriptTenants(kStoredUserPath, profile.accountId, Reply{404, R"({"message":"no tenants"})"});

  RunResult r = Run({"login"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "User does not have access to any tenants in this account. Please contact your Kesu "
            "administrator.\n");
  EXPECT_THAT(Targets(), ElementsAre("GET " + kStoredUserPath + "/tenants?account_id=" + profile.accountId));
  ExpectIdTokenHeaders(hub.Requests()[0], false);
}

// The choice of tenant is written before the exchange, so a refusal leaves the new tenant stored
// beside the previous access token. The operator login differs, as
// RefusedOperatorExchangeStoresNothing shows.
TEST_F(LoginTest, RefusedTenantExchangeKeepsTheChosenTenant) {
  WithFreshIdToken();
  ScriptTenants(kStoredUserPath, profile.accountId,
                Reply{200, "[" + TenantJson(kPlant, "Plant 1", profile.accountId, "Acme") + "]"});
  ScriptHubToken(Reply{403, R"({"message":"forbidden"})"});

  RunResult r = Run({"login"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error getting access token: 403 Forbidden\n");
  EXPECT_EQ(Config("production.tenantid"), kPlant);
  EXPECT_EQ(Config("production.tenantname"), "Plant 1");
  EXPECT_EQ(Config("production.accesstoken"), "test-access-token");
  EXPECT_EQ(Config("production.accesslevel"), "Admin");
}

// A 200 alone does not make a token. The body has no dot-separated segments, so no expiry can be
// read from it, and the earlier token stays along with its scope, "tenant", even though -a asked
// for an account.
TEST_F(LoginTest, UnusableHubTokenIsNotStored) {
  WithFreshIdToken();
  ScriptHubToken(Reply{200, "not a token"});

  RunResult r = Run({"login", "-a"});

  EXPECT_EQ(r.status, 0);
  // The two spaces after "Error parsing token:" are part of the expected text.
  EXPECT_EQ(r.out, "Error parsing token:  token contains an invalid number of segments\nError getting token expiry\n");
  EXPECT_EQ(Config("production.accesstoken"), "test-access-token");
  EXPECT_EQ(Config("production.scope"), "tenant");
}

// Each special character would change the meaning of the address if sent as it is: `/` would split
// the path, `?` would start the query, and `&` would begin a second parameter. They have to arrive
// as %2F, %3F and %26, and the space as %20.
TEST_F(LoginTest, UserAndAccountIdentifiersAreEscapedInTheUrl) {
  profile.userId = "auth0|a b/c?d";
  profile.accountId = "acc&x=1";
  WithFreshIdToken();
  hub.On("GET", "/api/users/auth0%7Ca%20b%2Fc%3Fd/tenants?account_id=acc%26x%3D1", Reply{404, ""});

  RunResult r = Run({"login"});

  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("User does not have access to any tenants"));
  EXPECT_THAT(Targets(), ElementsAre("GET /api/users/auth0%7Ca%20b%2Fc%3Fd/tenants?account_id=acc%26x%3D1"));
}

// One operator login per scope. The two key names are swapped between the cases, so each case
// checks that the identifier lands in its own key and that the other is left alone.
struct OperatorCase {
  const char* scopeFlag;
  const char* scope;
  const char* idKey;     // receives the operator's identifier
  const char* otherKey;  // keeps its value
};
// Its name in test output, in place of a byte dump.
void PrintTo(const OperatorCase& c, std::ostream* os) { *os << c.scope; }

// LoginTest supplies the fixture and WithParamInterface only the parameter. Deriving from both
// lets the parameterised tests use all the scripting helpers.
class OperatorLoginTest : public LoginTest, public ::testing::WithParamInterface<OperatorCase> {};

// The operator passes the identifier with -z, so neither accounts nor tenants are listed and the
// token exchange is the sole request.
TEST_P(OperatorLoginTest, NamesTheResourceByIdWithoutAsking) {
  const OperatorCase& c = GetParam();
  WithFreshIdToken();
  // Read before the run, because afterwards there would be nothing to compare the untouched key
  // with.
  const std::string before = Config(std::string("production.") + c.otherKey);
  ScriptHubToken();

  RunResult r = Run({"login", "-y", c.scopeFlag, "-z", kOperatorId});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("\nSuccessfully logged into Kesu Hub API with scope: ") + c.scope +
                       " with access level: KesuAdmin\n");
  const RecordedRequest token = Only("/api/auth/token");
  // The requested scope is "/kesuadmin" in both cases; the -a or -t flag decides only which scope
  // and which identifier key are stored.
  EXPECT_EQ(token.body, TokenBody("/kesuadmin", kOperatorId, "KesuAdmin"));
  ExpectIdTokenHeaders(token, true);
  EXPECT_EQ(hub.Requests().size(), 1u);
  EXPECT_EQ(Config("production.accesslevel"), "KesuAdmin");
  EXPECT_EQ(Config("production.scope"), c.scope);
  EXPECT_EQ(Config(std::string("production.") + c.idKey), kOperatorId);
  EXPECT_EQ(Config(std::string("production.") + c.otherKey), before);
  // No listing was fetched, so there is no new name to store: the old account name stays even in
  // the case that replaces the account id.
  EXPECT_EQ(Config("production.accountname"), "test-account");
  EXPECT_EQ(Config("production.accesstoken"), kHubToken);
}

// The function at the end names each case after its scope, which gives ".../account" and
// ".../tenant". GoogleTest requires these names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Scopes, OperatorLoginTest,
                         ::testing::Values(OperatorCase{"-a", "account", "accountid", "tenantid"},
                                           OperatorCase{"-t", "tenant", "tenantid", "accountid"}),
                         [](const auto& p) { return std::string(p.param.scope); });

// Here the identifier is stored only once the exchange has succeeded, so after a 401 both the
// tenant and the access level are still the earlier ones.
TEST_F(LoginTest, RefusedOperatorExchangeStoresNothing) {
  WithFreshIdToken();
  ScriptHubToken(Reply{401, "unauthorized"});

  RunResult r = Run({"login", "-y", "-t", "-z", kOperatorId});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error getting access token: 401 Unauthorized\n");
  EXPECT_EQ(Config("production.accesslevel"), "Admin");
  EXPECT_EQ(Config("production.tenantid"), profile.tenantId);
}

// The stored fields are what an earlier login or logout left behind; scopePath and role are what
// the next login without flags must request.
struct RememberedCase {
  const char* name;
  const char* environment;
  const char* storedScope;
  const char* storedLevel;
  const char* scopePath;  // of the token request
  const char* role;
};
// Its name in test output, in place of a byte dump.
void PrintTo(const RememberedCase& c, std::ostream* os) { *os << c.name; }

class RememberedLoginTest : public LoginTest, public ::testing::WithParamInterface<RememberedCase> {};

// Runs a plain login on each stored profile and checks both the token request and what is written
// back, so a normalised role or scope has to replace the stored one.
TEST_P(RememberedLoginTest, NextLoginAsksForTheSameScopeAndRole) {
  const RememberedCase& c = GetParam();
  profile.environment = c.environment;
  profile.scope = c.storedScope;
  profile.accessLevel = c.storedLevel;
  WithFreshIdToken();
  // Only a tenant login lists tenants. The listing holds a single entry, so no question interrupts
  // the run.
  const bool tenant = std::string(c.scopePath) == "/tenant";
  if (tenant) {
    ScriptTenants(kStoredUserPath, profile.accountId,
                  Reply{200, "[" + TenantJson(profile.tenantId, "Plant", profile.accountId, "Acme") + "]"});
  }
  ScriptHubToken();

  RunResult r = Run({"login"});

  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expectedId = tenant ? profile.tenantId : profile.accountId;
  EXPECT_EQ(Only("/api/auth/token").body, TokenBody(c.scopePath, expectedId, c.role));
  // Two requests are the tenant listing and the token exchange; at account scope the exchange is
  // alone.
  EXPECT_EQ(hub.Requests().size(), tenant ? 2u : 1u);  // no environment details fetched
  const std::string env = c.environment;
  EXPECT_EQ(Config(env + ".accesslevel"), c.role);
  // Dropping the leading slash turns "/tenant" into the stored form "tenant".
  EXPECT_EQ(Config(env + ".scope"), std::string(c.scopePath).substr(1));
  EXPECT_EQ(Config("environment"), env);
}

// The later cases fix the fallbacks. Empty values, as logout leaves them, give tenant and Editor.
// The lower-case default "viewer" is sent as "Viewer". KesuAdmin is not carried over to a login
// without -y and becomes Viewer. Scopes are matched with letter case, so "Account" counts as
// unknown and means tenant.
INSTANTIATE_TEST_SUITE_P(
    Stored, RememberedLoginTest,
    ::testing::Values(RememberedCase{"AccountAdmin", "development", "account", "Admin", "/account", "Admin"},
                      RememberedCase{"TenantEditor", "production", "tenant", "Editor", "/tenant", "Editor"},
                      RememberedCase{"LoggedOutAsksEditor", "production", "", "", "/tenant", "Editor"},
                      RememberedCase{"DefaultViewer", "production", "tenant", "viewer", "/tenant", "Viewer"},
                      RememberedCase{"OperatorRoleNotKept", "production", "tenant", "KesuAdmin", "/tenant", "Viewer"},
                      RememberedCase{"UnknownScopeIsTenant", "production", "Account", "Viewer", "/tenant", "Viewer"}),
    [](const auto& p) { return std::string(p.param.name); });

// The stored identity token is still valid, but -r drops it together with the endpoints and the
// account, so every step runs again. Only the choice of environment, development, survives. The
// user now comes from the new token, hence kUserPath.
TEST_F(LoginTest, ResetStartsOverWithTheFullFlow) {
  profile.environment = "development";
  // Set to something other than the default so that the Viewer requested below can only come from
  // the reset.
  profile.accessLevel = "Admin";
  WithFreshIdToken();
  ScriptEnvironment("development");
  ScriptDeviceFlow({IdTokenReply()});
  ScriptAccounts(kUserPath, "[" + AccountJson(kAcme, "Acme") + "]");
  ScriptTenants(kUserPath, kAcme, Reply{200, "[" + TenantJson(kPlant, "Plant 1", kAcme, "Acme") + "]"});
  ScriptHubToken();

  RunResult r = Run({"login", "-r", "-n"});

  EXPECT_EQ(r.status, 0);
  // The reset profile holds the default access level "viewer".
  EXPECT_EQ(r.out, "Please go to " + kVerificationUrl + " to authenticate.\n" + Success("Viewer", "Acme", "Plant 1"));
  EXPECT_EQ(r.err, "Waiting for user to authenticate..");
  EXPECT_THAT(Targets(), ElementsAre("GET /api/environment?environment=development", "POST /oauth/device/code",
                                     "POST /oauth/token", "GET " + kUserPath + "/accounts",
                                     "GET " + kUserPath + "/tenants?account_id=" + kAcme, "POST /api/auth/token"));
  EXPECT_EQ(Config("environment"), "development");
  EXPECT_EQ(Config("development.accountid"), kAcme);
  EXPECT_EQ(Config("development.idtoken"), kIdToken);
  EXPECT_EQ(Config("development.accesslevel"), "Viewer");
}

// "Dev" is accepted whatever its letter case and expanded to "development" before it is used in
// the request or as a profile key.
TEST_F(LoginTest, ShortEnvironmentNamesAreNormalised) {
  ScriptEnvironment("development");
  // The status is 200 but the body has no device code; the login must go by the content and stop
  // here.
  hub.On("POST", "/oauth/device/code", Reply{200, R"({"error":"invalid_client"})"});

  RunResult r = Run({"login", "-e", "Dev", "-n"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error getting device code.\n");
  EXPECT_THAT(Targets(), ElementsAre("GET /api/environment?environment=development", "POST /oauth/device/code"));
  // Only the new profile's defaults were written; the details wait for a later write.
  EXPECT_EQ(Config("development.scope"), "tenant");
  // The details request did succeed and returned the hub's address, yet the stored value is still
  // the empty default, because the login ended before the write that would have saved it.
  EXPECT_EQ(Config("development.serverurl"), "");
  EXPECT_EQ(Config("environment"), "production");
}

// The body is HTML and cannot be decoded as details. The login ends before the device flow and
// leaves the current environment as it was.
TEST_F(LoginTest, UndecodableEnvironmentDetailsEndTheLogin) {
  hub.On("GET", "/api/environment?environment=development", Reply{502, "<html>bad gateway</html>"});

  RunResult r = Run({"login", "-e", "development", "-n"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Error getting configuration.\n");
  EXPECT_EQ(Config("environment"), "production");
  EXPECT_EQ(Config("development.serverurl"), "");  // the defaults were written before the request
}

// The domain is meant to be a bare host. With a `/` and a `?` in it, the rest of the string would
// slip into the path and query of the address, so the request is refused while it is being built
// and nothing is sent.
TEST_F(LoginTest, IdentityProviderHostMustBeAHost) {
  profile.authDomain = "evil.example/steal?x=";
  WriteProfile();

  RunResult r = Run({"login", "-n"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "failed to create API request\n");
  EXPECT_THAT(hub.Requests(), IsEmpty());
}

// An error code that ends the polling, and the line the user sees for it.
struct PollEndCase {
  const char* error;
  const char* line;
};
// Its name in test output, in place of a byte dump.
void PrintTo(const PollEndCase& c, std::ostream* os) { *os << c.error; }

class PollEndTest : public LoginTest, public ::testing::WithParamInterface<PollEndCase> {};

// Both codes are final: the identity token scripted as the second answer must never be fetched, so
// there is exactly one poll. The login still goes on to the token exchange without an identity,
// and the hub's 401 ends it. The -a flag keeps listings out of the sequence.
TEST_P(PollEndTest, EndsPollingAtOnceAndTheLoginGoesOn) {
  ScriptDeviceFlow({Reply{400, Pending(GetParam().error)}, IdTokenReply()});
  ScriptHubToken(Reply{401, "no identity"});

  RunResult r = Run({"login", "-a", "-n"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Please go to " + kVerificationUrl + " to authenticate.\n" + GetParam().line +
                       "\nError getting access token: 401 Unauthorized\n");
  EXPECT_EQ(r.err, "Waiting for user to authenticate..");
  EXPECT_THAT(Targets(), ElementsAre("POST /oauth/device/code", "POST /oauth/token", "POST /api/auth/token"));
  EXPECT_EQ(Config("production.idtoken"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PollEndTest,
    ::testing::Values(PollEndCase{"access_denied", "Device Authorization Flow denied. Please try logging in again."},
                      PollEndCase{"expired_token", "Device Authorization Flow expired. Please try logging in again."}),
    [](const auto& p) { return std::string(p.param.error); });

// KESU_DEBUG=2 traces every request of a whole login with its heads; the
// tokens in play (identity provider's, device code, hub token, cookies) show
// on neither stream, and standard output is what it is without tracing.
TEST_F(LoginTest, TracingAWholeLoginShowsNoSecret) {
  // Starting without a profile makes the run pass through every kind of request, so each secret is
  // in play at least once.
  home.WriteConfig("environmentservice: " + hub.Url() + "\n");
  ScriptEnvironment("production");
  ScriptDeviceFlow({IdTokenReply()});
  ScriptAccounts(kUserPath, "[" + AccountJson(kAcme, "Acme") + "]");
  ScriptTenants(kUserPath, kAcme, Reply{200, "[" + TenantJson(kPlant, "Plant 1", kAcme, "Acme") + "]"});
  ScriptHubToken(Reply{200, kHubToken, {{"Content-Type", "text/plain"}, {"Set-Cookie", "hub_session=cookie-secret"}}});

  RunOptions options = Options({"login", "--nobrowser"});
  options.env.emplace_back("KESU_DEBUG", "2");
  RunResult r = RunKesu(options);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Please go to " + kVerificationUrl + " to authenticate.\n" + Success("Editor", "Acme", "Plant 1"));
  // Each token is searched for whole and also from its first dot on, so a trace that dropped only
  // the leading segment would be caught as well.
  const std::string secrets[] = {kIdToken,     kIdToken.substr(kIdToken.find('.')),
                                 kHubToken,    kHubToken.substr(kHubToken.find('.')),
                                 "idp-access", "idp-refresh",
                                 "dev-code-1", "cookie-secret"};
  for (const auto& secret : secrets) EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret))) << secret;

  const auto err = Lines(r.err);
  // The two plain literals are wrapped in std::string because a braced list in a range-for needs
  // elements of one type, and the others are already strings.
  for (const std::string& line :
       {"* GET " + hub.Url() + "/api/environment?environment=production", "* POST " + hub.Url() + "/oauth/device/code",
        "* POST " + hub.Url() + "/oauth/token", "* GET " + hub.Url() + kUserPath + "/accounts",
        "* POST " + hub.Url() + "/api/auth/token", std::string("> Authorization: [redacted]"),
        std::string("< Set-Cookie: [redacted]")}) {
    // Each on a line of its own: the progress dots are ended before a poll is traced.
    EXPECT_THAT(err, ::testing::Contains(line)) << r.err;
  }
  EXPECT_THAT(err, ::testing::Contains("Waiting for user to authenticate..")) << r.err;
  EXPECT_EQ(Config("production.accesstoken"), kHubToken);  // stored all the same
}

// A stand-in for xdg-open in `bin` that writes its arguments to $HOME/opened.
void WriteFakeOpener(const TempDir& bin) {
  // The name must be exactly xdg-open, since the program finds its opener through PATH. Each
  // argument is printed in angle brackets on its own line, which makes their number and limits
  // visible.
  const std::filesystem::path opener = bin.Path() / "xdg-open";
  {
    // The inner block closes the stream before the script can be run; Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream script(opener);
    // The output goes to a temporary name and is then renamed, so a test waiting for "opened"
    // never reads a half-written file.
    script << "#!/bin/sh\nprintf '<%s>\\n' \"$@\" > \"$HOME/opened.tmp\" && mv \"$HOME/opened.tmp\" \"$HOME/opened\"\n";
  }
  // A file created through a stream is not executable; without this step the opener could not be
  // started.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
}

// The address holds characters a shell would act on: `&`, `;` and a command substitution that
// would run touch with "pwned" as its argument. It must reach the opener unchanged and in one
// piece, which holds only if no shell interprets it.
TEST_F(LoginTest, BrowserIsOpenedWithTheAddressAsItsOneArgument) {
  TempDir bin("kesu-bin-");
  WriteFakeOpener(bin);
  const std::string url = kVerificationUrl + "&x=$(touch${IFS}pwned);y";
  // The code expires after one second, so a login that nobody confirms ends quickly; the 401 from
  // the hub then finishes the run.
  hub.On("POST", "/oauth/device/code",
         Reply{200, R"({"device_code":"dev-code-1","expires_in":1,"interval":1,"verification_uri_complete":")" + url +
                        R"("})"});
  hub.On("POST", "/oauth/token", Reply{400, Pending("authorization_pending")});
  ScriptHubToken(Reply{401, ""});

  RunOptions options = Options({"login", "-a"});
  // The test's directory comes first so that its opener is found before an installed one. The
  // system directories stay because the script needs mv.
  options.env.emplace_back("PATH", bin.Path().string() + ":/usr/bin:/bin");
  options.env.emplace_back("DISPLAY", ":0");  // a desktop session
  RunResult r = RunKesu(options);

  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("Check your browser to authenticate. If your browser does not open, please copy and "
                                "paste the following URL into your browser: " +
                                url + "\n"));
  const std::filesystem::path opened = home.Path() / "opened";
  // The opener is a separate process and may finish after the login does, so its file is awaited
  // for at most 100 times 50 ms, or 5 seconds. If it never appears, the comparison below fails on
  // an empty text.
  for (int i = 0; i < 100 && !std::filesystem::exists(opened); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(opened);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "<" + url + ">\n");
  EXPECT_FALSE(std::filesystem::exists(home.Path() / "pwned"));
}

// Without a desktop of its own (no display, or a session over SSH) the login
// shows the address as with --nobrowser and opens nothing; on a terminal the
// address is also drawn as a QR code on standard error, elsewhere not.
TEST_F(LoginTest, HeadlessLoginShowsTheAddressAndOpensNothing) {
  TempDir bin("kesu-bin-");
  // The fake opener is installed although it must not run: if the login did start one, the file
  // checked at the end would give it away.
  WriteFakeOpener(bin);
  ScriptDeviceFlow({Reply{400, Pending("authorization_pending")}});
  ScriptHubToken(Reply{401, ""});
  struct Case {
    const char* name;
    EnvList env;
    bool terminal;
  };
  // The SSH case has a display too, as a forwarded session does, and must still count as headless.
  // The last case differs from the first only in the terminal, which isolates the drawing of the
  // code.
  const Case cases[] = {
      {"no display", {}, false},
      {"over ssh", {{"DISPLAY", "localhost:10.0"}, {"SSH_CONNECTION", "10.0.0.2 50000 10.0.0.1 22"}}, false},
      {"no display, on a terminal", {}, true},
  };
  for (const auto& c : cases) {
    // Expiring the token and writing the profile again gives every round the same starting point,
    // so each one has to enter the device flow.
    profile.idTokenExpiry = 0;
    WriteProfile();
    hub.On("POST", "/oauth/device/code",
           Reply{200, R"({"device_code":"dev-code-1","expires_in":1,"interval":1,"verification_uri_complete":")" +
                          kVerificationUrl + R"("})"});
    RunOptions options = Options({"login", "-a"});
    options.env.emplace_back("PATH", bin.Path().string() + ":/usr/bin:/bin");
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    options.stderrTerminal = c.terminal;
    RunResult r = RunKesu(options);

    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_THAT(r.out, StartsWith("Please go to " + kVerificationUrl + " to authenticate.\n")) << c.name;
    const std::string waiting = "Waiting for user to authenticate..";
    if (c.terminal) {
      // The code first, then the progress as always.
      ASSERT_THAT(r.err, ::testing::EndsWith(waiting)) << c.name;
      // The assertion above guarantees that the text ends with `waiting`; without it the unsigned
      // subtraction could wrap around. What remains is the drawing alone.
      const std::string drawing = r.err.substr(0, r.err.size() - waiting.size());
      // The drawing sets black on bright white itself, so the code does not depend on the
      // terminal's colours, and it ends with a reset so that the progress text is not coloured.
      EXPECT_THAT(drawing, StartsWith("\x1b[30;107m")) << c.name;
      EXPECT_THAT(drawing, HasSubstr("\u2588")) << c.name;
      EXPECT_THAT(drawing, ::testing::EndsWith("\x1b[0m\n")) << c.name;
    } else {
      EXPECT_EQ(r.err, waiting) << c.name;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // an opener, had one been started, has written by now
  EXPECT_FALSE(std::filesystem::exists(home.Path() / "opened"));
}

// A desktop session where no opener is installed: the login says so and
// shows the address (and its QR code on a terminal) as without a desktop.
TEST_F(LoginTest, ADesktopWithoutAnOpenerShowsTheAddress) {
  ScriptDeviceFlow({Reply{400, Pending("authorization_pending")}});
  ScriptHubToken(Reply{401, ""});
  hub.On("POST", "/oauth/device/code",
         Reply{200, R"({"device_code":"dev-code-1","expires_in":1,"interval":1,"verification_uri_complete":")" +
                        kVerificationUrl + R"("})"});
  TempDir bin("kesu-bin-");  // no xdg-open in it
  RunOptions options = Options({"login", "-a"});
  // Only the empty directory is on PATH, without the system ones, so an opener installed on the
  // machine cannot be found by accident.
  options.env.emplace_back("PATH", bin.Path().string());
  options.env.emplace_back("DISPLAY", ":0");
  options.stderrTerminal = true;
  RunResult r = RunKesu(options);

  EXPECT_EQ(r.status, 0);
  // The order matters: first the notice that no browser could be opened, then the same text a
  // headless login prints.
  EXPECT_THAT(r.out, StartsWith("Could not open a browser.\nPlease go to " + kVerificationUrl + " to authenticate.\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Check your browser")));
  EXPECT_THAT(r.err, StartsWith("\x1b[30;107m"));
}

// A command line that must be refused, and the single line it prints; `name` becomes part of the
// test's name.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  const char* line;
};
// Its name in test output, in place of a byte dump.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LoginRefusalTest : public LoginTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refused flags give exit status 1, whereas failures met during the login itself end with 0 in the
// tests above. Nothing is sent and the stored token is left alone.
TEST_P(LoginRefusalTest, RefusesBeforeAnyRequest) {
  RunResult r = Run(GetParam().args);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(GetParam().line) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(hub.Requests(), IsEmpty());
  EXPECT_EQ(Config("production.accesstoken"), "test-access-token");
}

// A well-formed identifier, so that the cases using it fail on the rule they are about and not
// with "Invalid kesuid".
const char* const kGuid = "12345678-1234-1234-1234-123456789abc";
// Several cases break two rules at once to fix which message wins: a bad environment is reported
// before a missing operator id, and conflicting scopes before conflicting roles. An identifier in
// braces is not accepted.
INSTANTIATE_TEST_SUITE_P(
    PreRun, LoginRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownEnvironment",
                    {"login", "-e", "staging"},
                    "Invalid environment value must be prod, production, dev, or development."},
        RefusalCase{"EnvironmentCheckedFirst",
                    {"login", "-e", "qa", "-y"},
                    "Invalid environment value must be prod, production, dev, or development."},
        RefusalCase{"OperatorWithoutId", {"login", "-y", "-t"}, "Invalid kesuid"},
        RefusalCase{"OperatorIdNotAGuid",
                    {"login", "-y", "-t", "-z", "{12345678-1234-1234-1234-123456789abc}"},
                    "Invalid kesuid"},
        RefusalCase{"BothScopes", {"login", "-t", "-a"}, "Cannot set both tenant and account scope"},
        RefusalCase{"OperatorWithoutScope",
                    {"login", "-y", "-z", kGuid},
                    "Must set scope(account or tenant) when using kesuadmin role."},
        RefusalCase{"TwoRoles", {"login", "-m", "-d"}, "Cannot set multiple roles"},
        RefusalCase{"OperatorAndViewer", {"login", "-y", "-a", "-z", kGuid, "--viewer"}, "Cannot set multiple roles"},
        RefusalCase{
            "ScopesBeforeRoles", {"login", "-t", "-a", "-m", "-i"}, "Cannot set both tenant and account scope"}),
    [](const auto& p) { return std::string(p.param.name); });

// The reset takes place before the flags are checked. A refused command with -r therefore still
// loses the token and endpoints, and leaves the defaults: scope "tenant" and access level
// "viewer".
TEST_F(LoginTest, RefusedResetLoginHasStillReset) {
  RunResult r = Run({"login", "-r", "-t", "-a"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cannot set both tenant and account scope\n");
  EXPECT_EQ(Config("production.accesstoken"), "");
  EXPECT_EQ(Config("production.serverurl"), "");
  EXPECT_EQ(Config("production.scope"), "tenant");
  EXPECT_EQ(Config("production.accesslevel"), "viewer");
  EXPECT_THAT(hub.Requests(), IsEmpty());
}

// Only the first surplus argument is named. Unlike the refused flag combinations, this message
// goes to standard error together with the usage text.
TEST_F(LoginTest, PositionalArgumentsAreRefused) {
  RunResult r = Run({"login", "extra", "more"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: unexpected arguments: extra\nUsage:\n  kesu login [flags]\n"));
  EXPECT_THAT(hub.Requests(), IsEmpty());
}

// Choosing among several accounts stores the account alone: the current
// environment stays until a login with a single account or a token succeeds.
TEST_F(LoginTest, ChoosingAmongAccountsLeavesTheCurrentEnvironment) {
  WithFreshIdToken();
  // Appends a second profile to the stored production one. It has endpoints and a valid identity
  // token, so no device flow runs, but no account, so the accounts are listed and the question is
  // asked.
  home.WriteConfig(home.ReadConfig() + "\ndevelopment:\n  serverurl: \"" + hub.Url() + "\"\n  authdomain: \"" +
                   hub.Host() + "\"\n  authclientid: cli-client\n  idtoken: \"" + kIdToken +
                   "\"\n  idtokenexpiry: " + std::to_string(kFarFuture) +
                   "\n  userid: \"auth0|test-user\"\n  scope: tenant\n  accesslevel: Admin\n");
  ScriptAccounts(kStoredUserPath, "[" + AccountJson(kAcme, "Acme") + "," + AccountJson(kBeta, "Beta") + "]");
  // The 404 stops the login after the account was chosen and before any token exchange, which is
  // the state to be examined.
  ScriptTenants(kStoredUserPath, kBeta, Reply{404, R"({"message":"no tenants"})"});

  RunResult r = Run({"login", "-e", "dev", "-t"}, "1\n");

  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, testing::EndsWith("User does not have access to any tenants in this account. Please contact "
                                       "your Kesu administrator.\n"));
  EXPECT_EQ(Config("environment"), "production");
  EXPECT_EQ(Config("development.accountid"), kBeta);
  EXPECT_EQ(Config("development.accountname"), "Beta");
}

// The token is the body without the white space around it; a body of white
// space only is no token.
TEST_F(LoginTest, HubTokenIsStoredWithoutSurroundingWhiteSpace) {
  WithFreshIdToken();
  ScriptHubToken(Reply{200, "\r\n " + kHubToken + "\t\r\n", {{"Content-Type", "text/plain"}}});
  RunResult r = Run({"login", "-a"});
  EXPECT_THAT(r.out, HasSubstr("Successfully logged into Kesu Hub API with scope: account")) << r.out;
  EXPECT_EQ(Config("production.accesstoken"), kHubToken);

  // The second run starts from the token stored by the first. White space alone trims to nothing,
  // so no expiry can be read and that earlier token has to remain.
  ScriptHubToken(Reply{200, " \r\n\t", {{"Content-Type", "text/plain"}}});
  r = Run({"login", "-a"});
  EXPECT_THAT(r.out, testing::EndsWith("\nError getting token expiry\n")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("Successfully")));
  EXPECT_EQ(Config("production.accesstoken"), kHubToken);
}

// A profile left without endpoints (its first login failed at the
// environment details) is not ready: the details are fetched again, whether
// the environment is named or taken from the store.
TEST_F(LoginTest, ProfileWithoutEndpointsFetchesTheEnvironmentDetails) {
  // The first set names the environment and the second leaves it to the stored value; both must
  // lead to the same requests.
  const std::vector<std::string> argSets[] = {{"login", "-e", "dev", "-n"}, {"login", "-n"}};
  for (const auto& args : argSets) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Written anew in every round so that the second does not depend on what the first stored. The
    // server address is present while the identity provider's domain and client id are empty: a
    // partly filled set of endpoints does not count as ready.
    home.WriteConfig("environmentservice: " + hub.Url() +
                     "\nenvironment: development\ndevelopment:\n"
                     "  serverurl: \"" +
                     hub.Url() +
                     "\"\n  authdomain: \"\"\n  authclientid: \"\"\n"
                     "  idtokenexpiry: 0\n  scope: tenant\n  accesslevel: viewer\n");
    ScriptEnvironment("development");
    hub.On("POST", "/oauth/device/code", Reply{200, R"({"error":"invalid_client"})"});
    // The hub's log keeps growing over the rounds. Remembering its length lets the check below
    // look only at the requests of this run: if the first made two, the second is read from index
    // 2 on.
    const size_t before = hub.Requests().size();

    RunResult r = Run(args);

    EXPECT_EQ(r.out, "Error getting device code.\n");
    const auto targets = Targets();
    EXPECT_THAT(std::vector<std::string>(targets.begin() + static_cast<long>(before), targets.end()),
                ElementsAre("GET /api/environment?environment=development", "POST /oauth/device/code"));
  }
}

// Based on HubTest directly, as logout makes no requests that need scripting; the helpers of
// LoginTest are therefore not available here.
class LogoutTest : public HubTest {};

TEST_F(LogoutTest, ForgetsTokensAndKeepsEndpointsAccountTenantAndDevice) {
  profile.idToken = kIdToken;
  profile.idTokenExpiry = kFarFuture;
  // The device gets values of its own so that keeping them can be told apart from writing empty
  // defaults.
  profile.deviceId = "dev-1";
  profile.deviceName = "pump-1";
  WriteProfile();

  RunResult r = Run({"logout"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "logout successful\n");
  auto value = [&](const std::string& key) { return home.ConfigValue("production." + key).value_or("<missing>"); };
  // The keys are emptied, not removed. An empty scope and access level are what the
  // LoggedOutAsksEditor case starts from.
  for (const char* key : {"accesstoken", "idtoken", "scope", "accesslevel", "userid"}) EXPECT_EQ(value(key), "") << key;
  // Expiries are numbers, so they are cleared to 0 and not to an empty text.
  EXPECT_EQ(value("accesstokenexpiry"), "0");
  EXPECT_EQ(value("idtokenexpiry"), "0");
  EXPECT_EQ(value("serverurl"), hub.Url());
  EXPECT_EQ(value("authdomain"), hub.Host());
  EXPECT_EQ(value("authclientid"), "test-client-id");
  EXPECT_EQ(value("accountid"), profile.accountId);
  EXPECT_EQ(value("accountname"), "test-account");
  EXPECT_EQ(value("tenantid"), profile.tenantId);
  EXPECT_EQ(value("tenantname"), "test-tenant");
  EXPECT_EQ(value("deviceid"), "dev-1");
  EXPECT_EQ(value("devicename"), "pump-1");
  EXPECT_EQ(home.ConfigValue("environment"), "production");
  // Logout works on the stored profile alone; the hub is not told about it.
  EXPECT_THAT(hub.Requests(), IsEmpty());
}

// With no file there is nothing to forget: logout still reports success, and it must not leave a
// new file of empty values behind.
TEST_F(LogoutTest, WithoutAFileCreatesNone) {
  std::filesystem::remove(home.ConfigPath());

  RunResult r = Run({"logout"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "logout successful\n");
  EXPECT_FALSE(home.ConfigExists());
}

}  // namespace
}  // namespace kesu::test
