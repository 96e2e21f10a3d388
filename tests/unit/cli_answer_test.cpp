// Whether a command succeeded with an answer, as its status table and the
// answer's body decide: what KESU_STRICT_EXIT turns into the exit status.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/answer.hpp"

namespace kesu::cli {
namespace {

net::HttpResponse answer(long status, std::string body) {
  net::HttpResponse response;
  response.status = status;
  response.statusLine = std::to_string(status);
  response.body = std::move(body);
  return response;
}

TEST(PrintAnswerTest, SucceedsWithTheTablesSuccessStatusAndAReadableBody) {
  const StatusRules anyStatusShown{{404, "Device not found"}, {kOtherStatus, "", Body::Json}};
  const StatusRules createdOnly{{201, "added", Body::Json}, {kOtherStatus, "failed with error: ", Body::Inline}};
  const StatusRules listing = ListingRules("No devices Found.", "No devices found");
  net::HttpResponse cutShort = answer(200, "{");
  cutShort.bodyError = "connection reset by peer";
  struct Case {
    const char* name;
    net::HttpResponse answer;
    const StatusRules& rules;
    bool succeeded;
  };
  const Case cases[] = {
      {"2xx where the table names none", answer(200, "{}"), anyStatusShown, true},
      {"not found", answer(404, "{}"), anyStatusShown, false},
      {"error status shown as JSON", answer(500, R"({"error":"x"})"), anyStatusShown, false},
      {"body that is not JSON", answer(200, "hello"), anyStatusShown, false},
      {"body cut short", cutShort, anyStatusShown, false},
      {"the named success", answer(201, "{}"), createdOnly, true},
      {"2xx the table does not name", answer(200, "{}"), createdOnly, false},
      {"listing", answer(200, "[]"), listing, true},
      {"empty listing in the hub's words", answer(200, "No devices found"), listing, true},
      {"listing that is neither", answer(200, "oops"), listing, false},
      {"listing with a server error", answer(500, "[]"), listing, false},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    const bool succeeded = PrintAnswer(out, c.answer, c.rules);
    EXPECT_EQ(succeeded, c.succeeded) << c.name;
  }

  const std::expected<net::HttpResponse, hub::RequestError> unanswered =
      std::unexpected(hub::RequestError{hub::RequestError::Kind::NoAnswer, "connection refused"});
  std::ostringstream out;
  EXPECT_FALSE(PrintAnswer(out, unanswered, anyStatusShown));
  EXPECT_EQ(out.str(), "connection refused\n");
}

}  // namespace
}  // namespace kesu::cli
