// Users and signups: add user, list users, remove user, show user, signup,
// show signup, against the fake hub. The login scope picks the endpoints.
#include <gtest/gtest.h>

#include "support/hub_headers.hpp"
#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

// Runs the user and signup commands against the fake hub and checks the printed text, the exit
// status and the requests the hub recorded. RunCases is the common path: it stores a scope in the
// profile, scripts one reply, runs the command and returns the recorded requests, whose headers
// and bodies the tests then compare. Tests of refusals, transport errors and expired logins change
// the profile or call Run themselves. The hub's record grows during a test, so request counts are
// totals since the test began.
const std::vector<std::string> kAuthAndType = {"Authorization: Bearer test-access-token",
                                               "Content-Type: application/json"};

// One command run against one scripted answer.
struct Case {
  // Saved in the profile, not passed as a flag. For add user, "tenant" leads to /api/users/tenant
  // and "account" to /api/users/account.
  std::string scope;
  std::vector<std::string> args;
  // Includes the query string and percent-encoding, since it is compared as plain text with what
  // the hub recorded.
  std::string target;  // the exact target the hub must receive
  Reply reply;
  std::string out;
};

class UsersTest : public HubTest {
 protected:
  // Gives every test an administrator's access level before its first command. A later change to
  // the profile likewise needs WriteProfile before the next run.
  UsersTest() {
    profile.accessLevel = "KesuAdmin";
    WriteProfile();
  }

  // Runs each case and returns the requests, one per case.
  std::vector<RecordedRequest> RunCases(const std::string& method, const std::vector<Case>& cases) {
    // Doubles as the count of requests expected so far: in the third case it holds two, so the hub
    // must have recorded three. This requires that the hub has recorded nothing before RunCases is
    // called.
    std::vector<RecordedRequest> sent;
    for (const auto& c : cases) {
      profile.scope = c.scope;
      WriteProfile();
      hub.On(method, c.target, c.reply);
      RunResult r = Run(c.args);
      EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(r);
      // Holds for the 403, 404 and 500 replies too, because these runs use the default mode, where
      // a failed request still ends with 0.
      EXPECT_EQ(r.status, 0);
      auto requests = hub.Requests();
      EXPECT_EQ(requests.size(), sent.size() + 1) << ::testing::PrintToString(r);
      // Calling back() on an empty vector is undefined. Skipping the case leaves the result
      // shorter than the table, so callers must check its size before indexing.
      if (requests.empty()) continue;
      sent.push_back(requests.back());
      EXPECT_EQ(sent.back().method, method);
      EXPECT_EQ(sent.back().target, c.target);
    }
    return sent;
  }
};

TEST_F(UsersTest, AddUserPicksEndpointAndLevelByScopeAndFlags) {
  auto sent = RunCases("POST", {
                                   {"tenant",
                                    {"add", "user", "-u", "X", "--editor", "--viewer"},
                                    "/api/users/tenant",
                                    Reply{200, "{}"},
                                    "User X added to tenant: test-tenant successfully.\n"},
                                   {"account",
                                    {"add", "user", "-u", "X"},
                                    "/api/users/account",
                                    Reply{200},
                                    "User X added to account: test-account successfully.\n"},
                                   {"tenant",
                                    {"add", "user", "-u", "X", "-v", "-a"},
                                    "/api/users/tenant",
                                    Reply{403, "no"},
                                    "Error adding user to account: X\n"},
                               });
  // Stops the test here if a request is absent, as the lines below index three elements.
  ASSERT_EQ(sent.size(), 3u);
  // With --editor and --viewer both given, Editor is sent.
  EXPECT_EQ(sent[0].body, R"({"userId":"X","accessLevel":"Editor"})");
  // Without a level flag the key is still sent, with an empty value.
  EXPECT_EQ(sent[1].body, R"({"userId":"X","accessLevel":""})");
  // Here -v and -a are both given, and Admin wins over Viewer.
  EXPECT_EQ(sent[2].body, R"({"userId":"X","accessLevel":"Admin"})");
  for (const auto& request : sent) EXPECT_EQ(HubHeadersOf(request), kAuthAndType);
}

TEST_F(UsersTest, ListUsersFollowsTheListRules) {
  const std::string serverError = "Server Error Encountered. Please contact Kesu support.\n";
  // Without flags the query asks for index 1 and page size 20. A 404 prints a fixed line and drops
  // the body, a 500 prints the error line followed by the indented body, and a body that is not
  // JSON is printed as it came.
  auto sent = RunCases("GET", {
                                  {"tenant",
                                   {"list", "users"},
                                   "/api/users/tenant?index=1&pageSize=20",
                                   Reply{200, R"([{"id":"u"}])"},
                                   "[\n    {\n        \"id\": \"u\"\n    }\n]\n"},
                                  {"account",
                                   {"list", "users", "-i", "3", "-p", "5"},
                                   "/api/accounts/users?index=3&pageSize=5",
                                   Reply{404, "x"},
                                   "No users found.\n"},
                                  {"account",
                                   {"list", "users"},
                                   "/api/accounts/users?index=1&pageSize=20",
                                   Reply{500, R"({"e":1})"},
                                   serverError + "{\n    \"e\": 1\n}\n"},
                                  {"tenant",
                                   {"list", "users"},
                                   "/api/users/tenant?index=1&pageSize=20",
                                   Reply{200, "No devices found"},
                                   "No devices found\n"},
                              });
  for (const auto& request : sent) EXPECT_EQ(HubHeadersOf(request), kHubHeaderSet);
}

TEST_F(UsersTest, RemoveUserEscapesTheIdentifier) {
  // The method is compared exactly, so its mixed case is part of what is checked. In the query
  // "auth0|a b" becomes auth0%7Ca+b, with the space as a plus sign, while the printed message
  // keeps the identifier as typed.
  auto sent = RunCases("Delete", {
                                     {"tenant",
                                      {"remove", "user", "-u", "auth0|a b"},
                                      "/api/users/tenant?user_id=auth0%7Ca+b",
                                      Reply{200, "ignored"},
                                      "User: auth0|a b removed from tenant: test-tenant\n"},
                                     {"account",
                                      {"remove", "user", "-u", "X"},
                                      "/api/users/account?user_id=X",
                                      Reply{200},
                                      "User: X removed from account: test-account\n"},
                                     {"account",
                                      {"remove", "user", "-u", "X"},
                                      "/api/users/account?user_id=X",
                                      Reply{404, "gone"},
                                      "Error removing user: X from: 404 Not Found\n"},
                                 });
  for (const auto& request : sent) EXPECT_EQ(HubHeadersOf(request), kAuthAndType);
}

// A removal without an identifier would remove nobody and be reported as
// done: it is refused before anything is sent.
TEST_F(UsersTest, RemoveUserRefusesAnEmptyIdentifier) {
  const std::string refusal = "Please provide the ID of the user to remove with --user_id";
  // A stray positional argument is offered back as a full command. auth0|bob gets quotes, because
  // a shell would read the bar as a pipe; bob needs none, and "extra" is left out.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"remove", "user"}, refusal + "\n"},
      {{"remove", "user", "-u", ""}, refusal + "\n"},
      {{"remove", "user", "auth0|bob"}, refusal + ": kesu remove user --user_id 'auth0|bob'\n"},
      {{"remove", "user", "bob", "extra"}, refusal + ": kesu remove user --user_id bob\n"},
  };
  for (const auto& [args, out] : cases) {
    RunResult r = Run(args);
    EXPECT_EQ(r.out, out) << ::testing::PrintToString(r);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

TEST_F(UsersTest, ShowUserLooksUpTheStoredOrGivenUser) {
  const std::string notFound = "User:  me@x.org  not found in tenant " + profile.tenantId + "\n";
  // Without -u the lookup uses the stored user. The identifier sits in the path here, so @ becomes
  // %40. The last reply is JSON cut off after its brace: the status is 200, yet the decoder's
  // message is printed.
  auto sent = RunCases(
      "GET",
      {
          {"tenant",
           {"show", "user"},
           "/api/users/auth0%7Ctest-user/detail",
           Reply{200, R"({"a":{}})"},
           "{\n    \"a\": {}\n}\n"},
          {"account", {"show", "user", "-u", "me@x.org"}, "/api/accounts/me%40x.org/detail", Reply{404}, notFound},
          {"tenant",
           {"show", "user", "-u", "x"},
           "/api/users/x/detail",
           Reply{200, "{"},
           "unexpected end of JSON input\n"},
      });
  for (const auto& request : sent) EXPECT_EQ(HubHeadersOf(request), kCacheAndAuth);
}

TEST_F(UsersTest, TransportErrorLines) {
  // Port 1 on the loopback address is expected to have no listener, so the failure comes from the
  // connection and not from a hub reply.
  profile.serverUrl = "https://127.0.0.1:1";
  WriteProfile();
  EXPECT_EQ(Run({"remove", "user", "-u", "X"}).out, "Error calling API\n");
  const std::string added = Run({"add", "user", "-u", "X"}).out;
  // Searching backwards from position 0 makes this a prefix test. The rest of the line is the
  // transport's own wording, which is not pinned down.
  EXPECT_EQ(added.rfind("Error adding user X: ", 0), 0u) << added;
  // Longer than the bare prefix and newline, so some reason must follow.
  EXPECT_GT(added.size(), std::string("Error adding user X: \n").size());

  // A text that is no URL fails while the request is being built, which has its own message.
  profile.serverUrl = "not a url";
  WriteProfile();
  EXPECT_EQ(Run({"add", "user", "-u", "X"}).out, "failed to create API request\n");
}

TEST_F(UsersTest, SignupRefusesMissingValuesWithoutALoginCheck) {
  // One second after the 1970 epoch, so the login has long expired; signup must work all the same.
  profile.accessTokenExpiry = 1;
  WriteProfile();
  // The last name is absent, and the command stops before sending anything.
  RunResult refused = Run({"signup", "-e", "a@b.c", "-f", "Ann"});
  EXPECT_EQ(refused.out, "All values required for flags: email, first, and last\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(hub.Requests().empty());

  hub.On("POST", "/api/users/signup", Reply{200});
  RunResult r = Run({"signup", "-e", "a@b.c", "-f", "Ann", "-l", "Lee"});
  EXPECT_EQ(r.out,
            "You have been signed up with the Kesu Hub! You will receive an email to reset your password "
            "before you can access the hub.\n");
  ASSERT_EQ(hub.Requests().size(), 1u);
  // A phone number that was not given is sent as an empty string, and signuponly defaults to true.
  EXPECT_EQ(hub.Requests()[0].body,
            R"({"email":"a@b.c","firstName":"Ann","lastName":"Lee","phone":"","signuponly":true})");
  EXPECT_EQ(HubHeadersOf(hub.Requests()[0]), kHubHeaderSet);

  Run({"signup", "-e", "a@b.c", "-f", "Ann", "-l", "Lee", "-p", "555", "--signuponly=false"});
  // The hub now holds two signups, so back() picks the one just sent.
  EXPECT_EQ(hub.Requests().back().body,
            R"({"email":"a@b.c","firstName":"Ann","lastName":"Lee","phone":"555","signuponly":false})");
}

TEST_F(UsersTest, SignupAnswers) {
  // A 409 body is printed unchanged, even when it is JSON. The second reply announces 10 bytes but
  // carries 3, so reading fails and the bytes that did arrive are still printed. A 400 shows the
  // hub's reason, a 500 does not.
  const std::vector<std::pair<Reply, std::string>> cases = {
      {Reply{409, "{\"already\": \"signed up\"}", {{"Content-Type", "text/plain"}}}, "{\"already\": \"signed up\"}\n"},
      {Reply{409, "abc", {{"Content-Length", "10"}}}, "Error converting message body.\nabc\n"},
      {Reply{400, "phone is invalid"}, "Error signing up with the Kesu Hub: phone is invalid\n"},
      {Reply{500, "boom"}, "Error signing up with the Kesu Hub.\n"},
  };
  for (const auto& [reply, out] : cases) {
    hub.On("POST", "/api/users/signup", reply);
    RunResult r = Run({"signup", "-e", "a@b.c", "-f", "Ann", "-l", "Lee"});
    EXPECT_EQ(r.out, out) << ::testing::PrintToString(r);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(UsersTest, ShowSignup) {
  // Must send nothing, or the request count in RunCases below would be off by one.
  RunResult refused = Run({"show", "signup"});
  EXPECT_EQ(refused.out, "auth0 user id or email address is required\n");
  EXPECT_EQ(refused.status, 1);

  auto sent = RunCases("GET", {
                                  {"tenant",
                                   {"show", "signup", "me@x.org", "extra"},
                                   "/api/users/me%40x.org/signup",
                                   Reply{200, R"({"email":"me@x.org"})"},
                                   "{\n    \"email\": \"me@x.org\"\n}\n"},
                                  {"tenant",
                                   {"show", "signup", "me@x.org"},
                                   "/api/users/me%40x.org/signup",
                                   Reply{404, "none"},
                                   "User:  me@x.org  not found in tenant " + profile.tenantId + "\n"},
                              });
  for (const auto& request : sent) EXPECT_EQ(HubHeadersOf(request), kCacheAndAuth);
}

TEST_F(UsersTest, LoginCheckComesFirst) {
  profile.accessTokenExpiry = 1;
  WriteProfile();
  // None of these commands has its required values, for instance remove user has no identifier.
  // Seeing "login required" instead of their own refusals proves which check runs first.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"add", "user"}, {"list", "users"}, {"remove", "user"}, {"show", "user"}, {"show", "signup"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.out, "login required\n") << ::testing::PrintToString(r);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

}  // namespace
}  // namespace kesu::test
