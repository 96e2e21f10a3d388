// Whether a command succeeded with an answer, as its status table and the
// answer's body decide: what KESU_STRICT_EXIT turns into the exit status.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/answer.hpp"
#include "cli/terminal.hpp"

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

// Hub text printed whole on a terminal: ESC and the C1 controls shown as
// escapes in a body as received and in the strings of a re-indented one
// (line ends kept); through a pipe, every byte as received.
TEST(PrintAnswerTest, HubTextCannotDriveATerminal) {
  const std::string csi = "\xc2\x9b";  // U+009B, the one-character CSI
  const StatusRules inlineBody{{kOtherStatus, "failed with error: ", Body::Inline}};
  const StatusRules textBody{{kOtherStatus, "", Body::Text}};
  const StatusRules jsonBody{{kOtherStatus, "", Body::Json}};
  const StatusRules listing = ListingRules("No devices Found.", "No devices found");
  struct Case {
    const char* name;
    const StatusRules& rules;
    std::string body;
    std::string onTerminal;
  };
  const Case cases[] = {
      {"inline", inlineBody, "pump\x1b]0;PWNED\a\x1b[2J" + csi + "2J",
       "failed with error: pump\\x1b]0;PWNED\a\\x1b[2J\\x9b2J\n"},
      {"text", textBody, "line 1\r\nline\x1b[8m 2\n", "line 1\r\nline\\x1b[8m 2\n\n"},
      {"json", jsonBody, R"({"name":"a)" + csi + R"(b"})", "{\n    \"name\": \"a\\x9bb\"\n}\n"},
      {"listing", listing, R"([")" + csi + R"("])",
       "Server Error Encountered. Please contact Kesu support.\n[\n    \"\\x9b\"\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream terminal, pipe;
    SetTerminalOutput(&terminal);
    PrintAnswer(terminal, answer(400, c.body), c.rules);
    EXPECT_EQ(terminal.str(), c.onTerminal);
    PrintAnswer(pipe, answer(400, c.body), c.rules);
    EXPECT_EQ(pipe.str().find("\\x"), std::string::npos) << pipe.str();
    EXPECT_NE(pipe.str().find(c.name == std::string("text") ? "\x1b" : "\xc2\x9b"), std::string::npos) << pipe.str();
  }
  SetTerminalOutput(nullptr);

  // A C1 control cut between two writes is still one control.
  std::ostringstream out;
  {
    TerminalSafeStream safe(out);
    safe << "a\xc2";
    safe << "\x9b"
         << "b\xc2";
  }
  EXPECT_EQ(out.str(), "a\\x9bb\xc2");
}

}  // namespace
}  // namespace kesu::cli
