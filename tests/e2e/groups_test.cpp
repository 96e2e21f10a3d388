// Groups: list groups, show group, remove group, against the fake hub.
#include <gtest/gtest.h>

#include "support/hub_headers.hpp"
#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

// One command with the reply it meets and the exact standard output. Exit status and standard
// error are not part of it, as RunCases expects 0 and nothing for each case.
struct Case {
  std::vector<std::string> args;
  std::string target;  // the exact target the hub must receive
  Reply reply;
  std::string out;
};

class GroupsTest : public HubTest {
 protected:
  // Runs each case; every one must send exactly `method` to its target with `headers`.
  void RunCases(const std::string& method, const std::vector<std::string>& headers, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // The hub keeps the requests of earlier cases, so each case is judged by the increase:
      // exactly one more.
      const size_t before = hub.Requests().size();
      // Scripted just before the run, since several cases share a target and differ only in the
      // reply.
      hub.On(method, c.target, c.reply);
      RunResult r = Run(c.args);
      EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(r);
      EXPECT_EQ(r.err, "");
      // Holds for the hub's refusals too: a 404 or 500 is reported on standard output and the
      // command still exits with 0.
      EXPECT_EQ(r.status, 0);
      auto requests = hub.Requests();
      // Must stay an ASSERT: the checks below read the last request, which would be an earlier
      // case's, or none at all, had this one sent nothing.
      ASSERT_EQ(requests.size(), before + 1) << ::testing::PrintToString(r);
      EXPECT_EQ(requests.back().method, method);
      EXPECT_EQ(requests.back().target, c.target);
      EXPECT_EQ(HubHeadersOf(requests.back()), headers);
      EXPECT_EQ(requests.back().body, "");
    }
  }
};

// Without flags the listing asks for index 0 and 20 groups. The text of a 500 reply is kept out of
// the message, while a 200 reply must be JSON: "hidden" fails at its first letter, hence the 'h'
// in the error.
TEST_F(GroupsTest, ListGroupsPages) {
  RunCases("GET", kHubHeaderSet,
           {
               {{"list", "groups"},
                "/api/groups?index=0&pageSize=20",
                Reply{200, R"({"groups":[]})"},
                "{\n    \"groups\": []\n}\n"},
               {{"list", "groups", "-i", "2", "--pageSize", "5"},
                "/api/groups?index=2&pageSize=5",
                Reply{404, "{}"},
                "Tenant Not Found\n"},
               {{"list", "groups"},
                "/api/groups?index=0&pageSize=20",
                Reply{500, "hidden"},
                "Error listing groups: 500 Internal Server Error\n"},
               {{"list", "groups"},
                "/api/groups?index=0&pageSize=20",
                Reply{200, "hidden"},
                "invalid character 'h' looking for beginning of value\n"},
           });
}

// A name travels in the query, where its space becomes "+"; an identifier is a single path
// segment, so "/" and "?" are percent-encoded and "a/b?c" cannot change the route.
TEST_F(GroupsTest, ShowGroupByIdOrName) {
  RunCases("GET", kCacheAndAuth,
           {
               {{"show", "group", "--name", "Line A"},
                "/api/groups/name?name_id=Line+A",
                Reply{200, R"({"id":"g"})"},
                "{\n    \"id\": \"g\"\n}\n"},
               {{"show", "group", "-i", "12345678-1234-1234-1234-123456789012"},
                "/api/groups/12345678-1234-1234-1234-123456789012",
                Reply{200, "[]"},
                "[]\n"},
               {{"show", "group", "-i", "a/b?c"},
                "/api/groups/a%2Fb%3Fc",
                Reply{404, "hidden"},
                "Error showing group: 404 Not Found\n"},
           });
}

// Unlike the failures reported by the hub, these leave standard output empty and exit with 1.
TEST_F(GroupsTest, ShowGroupRefusalsGoToStandardError) {
  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  };
  const Refusal refusals[] = {
      {{"show", "group"}, "Group ID or Name is required\n"},
      {{"show", "group", "-i", "g", "-n", "G"}, "Group ID and Name cannot be used together\n"},
  };
  for (const auto& c : refusals) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(hub.Requests().empty());
}

// The same body with 200 instead of 202 is reported as a failure and printed as received, not
// indented. An empty body with 202 gives only the JSON error, without the success line. The method
// is compared exactly, as "Delete".
TEST_F(GroupsTest, RemoveGroupCountsOnly202AsSuccess) {
  RunCases(
      "Delete", kHubHeaderSet,
      {
          {{"remove", "group", "G"},
           "/api/groups/G",
           Reply{202, R"({"removed":true})"},
           "Group: 'G' removed from tenant: 'test-tenant' successfully\n{\n    \"removed\": true\n}\n"},
          {{"remove", "group", "G"},
           "/api/groups/G",
           Reply{200, R"({"removed":true})"},
           "Remove group: 'G' from tenant: 'test-tenant' failed with error: {\"removed\":true}\n"},
          {{"remove", "group", "a b/c"}, "/api/groups/a%20b%2Fc", Reply{202, ""}, "unexpected end of JSON input\n"},
      });
}

TEST_F(GroupsTest, RefusalsBeforeAnyRequest) {
  struct Refusal {
    std::vector<std::string> args;
    std::string out;
  };
  // No identifier and two identifiers are refused with the same text, on standard output.
  const Refusal refusals[] = {
      {{"remove", "group"}, "group id is required\n"},
      {{"remove", "group", "a", "b"}, "group id is required\n"},
  };
  for (const auto& c : refusals) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(r);
    EXPECT_EQ(r.status, 1);
  }
  // From here on the login has expired. "show group" without an identifier now answers "login
  // required" on standard output, so the login is checked before the arguments that the test above
  // sees refused on standard error.
  profile.accessTokenExpiry = 1;
  WriteProfile();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list", "groups"}, {"show", "group", "-i", "g"}, {"show", "group"}, {"remove", "group", "g"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.out, "login required\n") << ::testing::PrintToString(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
  // Covers both halves: neither the bad arguments nor the expired login may reach the hub.
  EXPECT_TRUE(hub.Requests().empty());
}

}  // namespace
}  // namespace kesu::test
