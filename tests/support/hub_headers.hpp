// Which members of the hub header set a recorded request carried, for tests
// that pin the exact header subset a command sends.
#pragma once

#include <string>
#include <vector>

#include "support/http_message.hpp"

namespace kesu::test {

// "Name: value" of each hub header the request carried, in the order sent.
inline std::vector<std::string> HubHeadersOf(const RecordedRequest& request) {
  static const std::vector<std::string> names = {"Cache-Control", "Accept-Encoding", "Authorization", "Content-Type"};
  std::vector<std::string> found;
  for (const auto& [name, value] : request.headers) {
    for (const auto& hubName : names) {
      if (name == hubName) found.push_back(name + ": " + value);
    }
  }
  return found;
}

// The whole set, with the token of the test profile.
inline const std::vector<std::string> kHubHeaderSet = {"Cache-Control: no-cache", "Accept-Encoding: gzip, deflate, br",
                                                       "Authorization: Bearer test-access-token",
                                                       "Content-Type: application/json"};

// Only the Cache-Control and Authorization members of the set.
inline const std::vector<std::string> kCacheAndAuth = {"Cache-Control: no-cache",
                                                       "Authorization: Bearer test-access-token"};

}  // namespace kesu::test
