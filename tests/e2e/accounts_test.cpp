// Accounts and tenants: add account, list accounts, list allaccounts, add
// tenant, list tenants, remove tenant, against the fake hub.
#include <gtest/gtest.h>

#include "support/hub_headers.hpp"
#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

// Every test starts logged in at the KesuAdmin level, which list allaccounts needs. A test that
// wants another level or an expired login changes profile and calls WriteProfile again before its
// next Run.
class AccountsTest : public HubTest {
 protected:
  AccountsTest() {
    profile.accessLevel = "KesuAdmin";
    WriteProfile();
  }

  // Runs `args` against one scripted answer and returns the one request sent.
  RecordedRequest RunOnce(const std::vector<std::string>& args, const std::string& method, const std::string& path,
                          Reply reply, const std::string& expectedOut) {
    hub.On(method, path, std::move(reply));
    RunResult r = Run(args);
    EXPECT_EQ(r.out, expectedOut) << ::testing::PrintToString(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    auto requests = hub.Requests();
    // The hub keeps requests for the whole test, so this count holds only while no earlier command
    // in the test has reached it.
    EXPECT_EQ(requests.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty list gets a default request here; back()
    // on an empty vector would be undefined behaviour.
    return requests.empty() ? RecordedRequest{} : requests.back();
  }
};

TEST_F(AccountsTest, AddAccountSendsEveryFieldAndShowsTheAnswer) {
  RecordedRequest sent = RunOnce({"add", "account", "-n", "Acme", "-c", "Oslo", "--phone", "+47 1"}, "POST",
                                 "/api/accounts", Reply{200, R"({"id":"a1","tags":[]})"},
                                 "Account: 'Acme added successfully\n{\n    \"id\": \"a1\",\n    \"tags\": []\n}\n");
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/accounts");
  // Only name, city and phone are given; the other five fields still go out as empty strings. The
  // body is compared as text, so key order counts too.
  EXPECT_EQ(sent.body, R"({"Name":"Acme","Description":"","Street":"","City":"Oslo","State":"","Zip":"",)"
                       R"("Country":"","Phone":"+47 1"})");
  EXPECT_EQ(HubHeadersOf(sent), kHubHeaderSet);
}

TEST_F(AccountsTest, AddAccountFailures) {
  struct Case {
    Reply reply;
    std::string out;
  };
  // Two kinds of failure: a 200 whose body is not JSON prints the parser's complaint, here about
  // the 'o' of oops, while a 409 prints its plain-text body after the command's own message.
  const Case cases[] = {
      {Reply{200, "oops"}, "invalid character 'o' looking for beginning of value\n"},
      {Reply{409, "account exists", {{"Content-Type", "text/plain"}}},
       "Add account 'Acme' failed with error: account exists\n"},
  };
  for (const auto& c : cases) {
    // A second On for the same method and path has to take over from the first, otherwise the 409
    // row would get the 200 answer again.
    hub.On("POST", "/api/accounts", c.reply);
    RunResult r = Run({"add", "account", "-n", "Acme"});
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(r);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(AccountsTest, AccountListingsFollowTheListRules) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
    Reply reply;
    std::string out;
  };
  const std::string serverError = "Server Error Encountered. Please contact Kesu support.\n";
  // A 404 prints a fixed text and drops the body. User ids are escaped as one path segment, so a|b
  // becomes a%7Cb, and a second argument has no effect. A 500 prints the support line, then the
  // body. With -p 5 the request also carries index=1, though no index was given.
  const Case cases[] = {
      {{"list", "accounts"}, "/api/users/auth0%7Ctest-user/accounts", Reply{404, R"({"e":1})"}, "No accounts Found.\n"},
      {{"list", "accounts", "a|b", "ignored"},
       "/api/users/a%7Cb/accounts",
       Reply{200, "No accounts found"},
       "No accounts found\n"},
      {{"list", "accounts", "me@x.org"},
       "/api/users/me%40x.org/accounts",
       Reply{200, R"([{"Name":"A"}])"},
       "[\n    {\n        \"Name\": \"A\"\n    }\n]\n"},
      {{"list", "allaccounts"},
       "/api/accounts/",
       Reply{500, R"({"error":"db"})"},
       serverError + "{\n    \"error\": \"db\"\n}\n"},
      {{"list", "allaccounts"}, "/api/accounts/", Reply{500, ""}, serverError + "\n"},
      {{"list", "allaccounts"}, "/api/accounts/", Reply{200, "not json"}, "\n"},
      {{"list", "allaccounts", "-p", "5"}, "/api/accounts/?index=1&pageSize=5", Reply{200, "[]"}, "[]\n"},
  };
  for (const auto& c : cases) {
    hub.On("GET", c.target, c.reply);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(r);
    EXPECT_EQ(r.status, 0);
    RecordedRequest sent = hub.Requests().back();
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(HubHeadersOf(sent), kHubHeaderSet);
  }
}

TEST_F(AccountsTest, ListingBodyCutShortPrintsTheReadingError) {
  // The header promises 100 bytes and the body has 3, so the transfer ends 97 bytes short. The
  // status is known by then, so the support text still comes first and the transfer error stands
  // where the body would.
  hub.On("GET", "/api/accounts/", Reply{500, "[1,", {{"Content-Length", "100"}}});
  RunResult r = Run({"list", "allaccounts"});
  ASSERT_EQ(Lines(r.out).size(), 2u) << ::testing::PrintToString(r);
  EXPECT_EQ(Lines(r.out)[0], "Server Error Encountered. Please contact Kesu support.");
  EXPECT_NE(Lines(r.out)[1].find("transfer closed"), std::string::npos) << r.out;
}

TEST_F(AccountsTest, OperatorCommandsRunOnlyForTheOperatorLevel) {
  hub.On("GET", "/api/accounts/", Reply{200, "[]"});
  EXPECT_EQ(Run({"list", "allaccounts"}).out, "[]\n");

  profile.accessLevel = "Admin";
  WriteProfile();
  RunResult r = Run({"list", "allaccounts"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage:\n  kesu list [flags]"), std::string::npos) << ::testing::PrintToString(r);
  // Still the one request of the first run: the refused command printed its usage without asking
  // the hub, although an answer was registered.
  EXPECT_EQ(hub.Requests().size(), 1u);
}

TEST_F(AccountsTest, LoginCheckComesFirst) {
  profile.accessTokenExpiry = 1;
  WriteProfile();
  // Here add tenant lacks its name and remove tenant its id. With a valid login both fail with
  // messages of their own, so seeing "login required" shows that the login check runs before the
  // argument checks.
  for (const auto& args : std::vector<std::vector<std::string>>{{"list", "accounts"},
                                                                {"list", "allaccounts"},
                                                                {"add", "tenant"},
                                                                {"list", "tenants"},
                                                                {"remove", "tenant"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.out, "login required\n") << ::testing::PrintToString(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(AccountsTest, AddTenantRequiresItsName) {
  RunResult r = Run({"add", "tenant", "-d", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: required flag(s) \"name\" not set\n", 0), 0u) << r.err;
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(AccountsTest, AddTenantCountsOnly201AsSuccess) {
  RecordedRequest sent =
      RunOnce({"add", "tenant", "-n", "Lab"}, "POST", "/api/accounts/tenant", Reply{201, R"({"id":"t1"})"},
              "'Lab' added to account: 'test-account' successfully\n{\n    \"id\": \"t1\"\n}\n");
  EXPECT_EQ(sent.body, R"({"tenantName":"Lab","description":""})");
  EXPECT_EQ(HubHeadersOf(sent), kHubHeaderSet);

  // The same body with status 200 is reported as a failure and printed raw instead of indented.
  // RunOnce does not fit here, since the hub already holds one request.
  hub.On("POST", "/api/accounts/tenant", Reply{200, R"({"id":"t1"})"});
  EXPECT_EQ(Run({"add", "tenant", "-n", "Lab"}).out,
            "Add tenant: 'Lab' to account: 'test-account' failed with error: {\"id\":\"t1\"}\n");
}

// A hub that echoes the request in its error body must not make the program
// print the stored tokens.
TEST_F(AccountsTest, PrintedBodiesShowStoredTokensRedacted) {
  profile.idToken = "eyJpZC10b2tlbi12YWx1ZQ";
  WriteProfile();
  // The body holds the access token twice, behind Bearer and alone, and the id token once. Each is
  // replaced where it stands, so the word Bearer and the rest of the JSON survive.
  hub.On("POST", "/api/accounts/tenant",
         Reply{400, R"({"error":"bad request","echo":{"Authorization":"Bearer test-access-token","id":")" +
                        profile.idToken + R"(","again":"test-access-token"}})"});
  EXPECT_EQ(Run({"add", "tenant", "-n", "Lab"}).out,
            "Add tenant: 'Lab' to account: 'test-account' failed with error: {\"error\":\"bad request\",\"echo\":"
            "{\"Authorization\":\"Bearer [redacted]\",\"id\":\"[redacted]\",\"again\":\"[redacted]\"}}\n");
  hub.On("GET", "/api/accounts/", Reply{500, R"(["Bearer test-access-token"])"});
  EXPECT_EQ(Run({"list", "allaccounts"}).out,
            "Server Error Encountered. Please contact Kesu support.\n[\n    \"Bearer [redacted]\"\n]\n");
}

TEST_F(AccountsTest, ListTenantsOfTheStoredAccount) {
  RecordedRequest sent =
      RunOnce({"list", "tenants"}, "GET", "/api/users/auth0%7Ctest-user/tenants", Reply{200, R"([{"id":"t1"}])"},
              "Showing available tenants for account: test-account for user: auth0|test-user\n"
              "[\n    {\n        \"id\": \"t1\"\n    }\n]\n");
  EXPECT_EQ(sent.target, "/api/users/auth0%7Ctest-user/tenants?account_id=" + profile.accountId);
  EXPECT_EQ(HubHeadersOf(sent), kCacheAndAuth);

  // The argument replaces the stored user in the path. The exact comparison also proves that a
  // failed listing shows only the status, not the hub's text.
  hub.On("GET", "/api/users/other/tenants", Reply{500, "secret detail"});
  EXPECT_EQ(Run({"list", "tenants", "other"}).out, "Error listing tenants: 500 Internal Server Error\n");
}

TEST_F(AccountsTest, RemoveTenantNeedsExactlyOneArgument) {
  // None and two arguments get the same message, on standard output, whereas the missing name of
  // add tenant is reported on standard error.
  for (const auto& args : std::vector<std::vector<std::string>>{{"remove", "tenant"}, {"remove", "tenant", "a", "b"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.out, "tenant id is required\n") << ::testing::PrintToString(r);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(AccountsTest, RemoveTenantEscapesItsArgument) {
  struct Case {
    Reply reply;
    std::string out;
  };
  // The id is escaped only in the request; the messages print it as typed. An empty 200 body is
  // not taken as success but ends in a JSON error.
  const Case cases[] = {
      {Reply{200, R"({"ok":true})"},
       "'t 1&x=y' removed from account: 'test-account' successfully\n{\n    \"ok\": true\n}\n"},
      {Reply{200, ""}, "unexpected end of JSON input\n"},
      {Reply{404, "no such tenant"},
       "Remove tenant: 't 1&x=y' from account: 'test-account' failed with error: no such tenant\n"},
  };
  for (const auto& c : cases) {
    hub.On("Delete", "/api/accounts/tenant", c.reply);
    RunResult r = Run({"remove", "tenant", "t 1&x=y"});
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(r);
    EXPECT_EQ(r.status, 0);
    RecordedRequest sent = hub.Requests().back();
    EXPECT_EQ(sent.method, "Delete");
    // A space becomes +, & becomes %26 and = becomes %3D; unescaped, the x=y part would reach the
    // hub as a second query parameter.
    EXPECT_EQ(sent.target, "/api/accounts/tenant?tenant_id=t+1%26x%3Dy");
    EXPECT_EQ(HubHeadersOf(sent), kHubHeaderSet);
  }
}

}  // namespace
}  // namespace kesu::test
