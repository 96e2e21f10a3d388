// Whether a command succeeded with an answer, as its status table and the
// answer's body decide: what KESU_STRICT_EXIT turns into the exit status.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "cmd/answer.hpp"

namespace kesu::cmd {
namespace {

// bodyError is left unset, which stands for a body that was read to its end.
hub::HttpResponse answer(long status, std::string body) {
  hub::HttpResponse response;
  response.status = status;
  response.statusLine = std::to_string(status);
  response.body = std::move(body);
  return response;
}

TEST(PrintAnswerTest, SucceedsWithTheTablesSuccessStatusAndAReadableBody) {
  // Names no 2xx status, so a 200 with a JSON body counts as success. createdOnly names 201, and
  // that makes a 200 a failure there.
  const StatusRules anyStatusShown{{404, "Device not found"}, {kOtherStatus, "", Body::Json}};
  const StatusRules createdOnly{{201, "added", Body::Json}, {kOtherStatus, "failed with error: ", Body::Inline}};
  const StatusRules listing = ListingRules("No devices Found.", "No devices found");
  hub::HttpResponse cutShort = answer(200, "{");
  cutShort.bodyError = "connection reset by peer";
  // rules is a reference, so the tables above have to outlive the cases.
  struct Case {
    const char* name;
    hub::HttpResponse answer;
    const StatusRules& rules;
    bool succeeded;
  };
  // Status and body must both pass: a 500 fails though its body is valid JSON, and a 200 fails
  // when its body is "hello". A listing also accepts the hub's own sentence for an empty result.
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
    ::testing::internal::CaptureStdout();
    const bool succeeded = PrintAnswer(c.answer, c.rules);
    // Flushed while the capture is still on, otherwise buffered text could end up in the next one.
    // The text is dropped because only the verdict matters here.
    std::cout.flush();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(succeeded, c.succeeded) << c.name;
  }

  // With no response there is no status to look up, so the table plays no part: the error text is
  // printed and the result is false.
  const std::expected<hub::HttpResponse, hub::RequestError> unanswered =
      std::unexpected(hub::RequestError{hub::RequestError::Kind::NoAnswer, "connection refused"});
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(PrintAnswer(unanswered, anyStatusShown));
  std::cout.flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "connection refused\n");
}

}  // namespace
}  // namespace kesu::cmd
