// Identifiers typed by the user or given by the hub stay one path segment of
// the endpoint their command names, whatever they hold: dot segments, slashes,
// blanks and plus signs are escaped and reach the hub exactly so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

// One command with "{}" where the value goes, and the request it must send
// with "{}" where the escaped value goes.
struct PathCase {
  std::vector<std::string> args;
  std::string method;
  std::string target;
  std::string input = "";
};

std::string Fill(std::string text, const std::string& value) {
  for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + value.size())) {
    text.replace(at, 2, value);
  }
  return text;
}

class PathsTest : public HubTest {
 protected:
  PathsTest() {
    profile.accessLevel = "KesuAdmin";
    WriteProfile();
    allowUnscripted = true;  // every request is answered 599; only its target matters
  }
};

TEST_F(PathsTest, ValuesStayOneSegmentOfTheirEndpoint) {
  const std::string account = "account_id=" + profile.accountId;
  const PathCase cases[] = {
      {{"remove", "device", "{}"}, "DELETE", "/api/devices/{}", "y\n"},
      {{"remove", "device", "D1", "{}", "--from_group"}, "DELETE", "/api/groups/{}/devices?device_id=D1", "y\n"},
      {{"update", "device", "{}", "-n", "x"}, "PATCH", "/api/devices/{}"},
      {{"show", "device", "{}"}, "GET", "/api/devices/{}"},
      {{"show", "twin", "{}"}, "GET", "/api/devices/{}/twin/state"},
      {{"list", "containers", "{}"}, "GET", "/api/devices/{}/containers"},
      {{"run", "-d", "{}", "c1", "img"}, "POST", "/api/devices/{}/containers"},
      {{"list", "devices", "{}", "-g"}, "GET", "/api/groups/{}/devices?index=1&pageSize=20"},
      {{"show", "group", "-i", "{}"}, "GET", "/api/groups/{}"},
      {{"remove", "group", "{}"}, "Delete", "/api/groups/{}"},
      {{"list", "accounts", "{}"}, "GET", "/api/users/{}/accounts"},
      {{"list", "tenants", "{}"}, "GET", "/api/users/{}/tenants?" + account},
      {{"show", "user", "-u", "{}"}, "GET", "/api/users/{}/detail"},
      {{"show", "signup", "{}"}, "GET", "/api/users/{}/signup"},
  };
  const std::pair<std::string, std::string> values[] = {
      {".", "%2E"}, {"..", "%2E%2E"}, {"../x", "..%2Fx"}, {"a/b", "a%2Fb"}, {"a b+c", "a%20b%2Bc"},
  };
  for (const auto& c : cases) {
    for (const auto& [value, escaped] : values) {
      std::vector<std::string> args;
      for (const auto& arg : c.args) args.push_back(Fill(arg, value));
      SCOPED_TRACE(::testing::PrintToString(args));
      const size_t before = hub.Requests().size();
      Run(args, c.input);
      const auto requests = hub.Requests();
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back().method, c.method);
      EXPECT_EQ(requests.back().target, Fill(c.target, escaped));
    }
  }
}

}  // namespace
}  // namespace kesu::test
