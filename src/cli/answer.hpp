// How commands turn a hub answer into printed lines: a table of status ->
// line (and what follows the line), looked up once per answer, so that each
// command states its texts and the printing rules live in one place.
#pragma once

#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/request.hpp"
#include "net/http.hpp"

namespace kesu::cli {

struct RecordOutput;

// What is printed with a status's line.
enum class Body {
  None,        // the line alone; the body is not looked at
  StatusLine,  // the line followed by the answer's status line ("404 Not Found")
  Json,        // the body re-indented, after the line; a body that is not
               // JSON prints the reader's error text alone, without the line
  Listing,     // the line first, then the body re-indented; a body that is not
               // JSON prints as `plainText` when it is exactly that, else as
               // an empty line
  Inline,      // the line with the body as received at its end
  Text,        // the line, if any, then the body as received on a line of its own
};

// Matches any status that no other row of the table names.
inline constexpr long kOtherStatus = 0;

// One row of a status table: {status, line, body}.
struct StatusRule {
  StatusRule(long forStatus, std::string text, Body shown = Body::None)
      : status(forStatus), line(std::move(text)), body(shown) {}

  // The same row, showing a body cut short as read, after `line`.
  StatusRule WhenCutShort(std::string line) const;

  long status;
  std::string line;  // "": no line of its own
  Body body;
  std::string plainText;  // Body::Listing only
  // A body cut short prints the reading error (after TrimErrorString) in place
  // of everything; with this line set, the line is printed instead and what
  // was read is used as the body.
  std::optional<std::string> cutShortLine;
};

using StatusRules = std::vector<StatusRule>;

// Prints on `out` what the first rule naming the answer's status (else the
// kOtherStatus rule, else nothing) says. Returns whether the command succeeds
// with this answer: its status is one the table names as a success (any 2xx
// when the table names none), and the body was read whole and shown as the
// rule asks (a body that should be JSON is JSON).
//
// With `records` (a command's -o and --jq) a JSON body that Body::Json or
// Body::Listing would show re-indented is printed as it asks instead, after
// the same line; a failure of that printing (a jq runtime error) is the
// command's failure line. Null, or the default json, changes nothing.
bool PrintAnswer(std::ostream& out, const net::HttpResponse& answer, const StatusRules& rules,
                 const RecordOutput* records = nullptr);

// The line for a request that got no answer, from its reason (the error text
// after TrimErrorString).
using NoAnswerLine = std::function<std::string(std::string_view reason)>;

// As above for the outcome of a request. A request that could not be formed
// prints "failed to create API request"; one that got no answer prints
// `noAnswer(reason)`, or the reason itself when no function is given; neither
// is a success.
bool PrintAnswer(std::ostream& out, const std::expected<net::HttpResponse, hub::RequestError>& outcome,
                 const StatusRules& rules, const NoAnswerLine& noAnswer = nullptr,
                 const RecordOutput* records = nullptr);

// Sends a request with `send`, which hands its argument on as the request's
// body sink (or ignores it when it is empty), and prints as PrintAnswer does.
// When the rules show the body only as Body::Json, the body is re-indented
// while it arrives, into memory, and printed once the answer is complete and
// good, so that a large answer is held about once; what is printed is the
// same as PrintAnswer's. Records printed other than as json take the whole
// body.
using BodySink = std::function<void(std::string_view piece)>;
using SendWithSink = std::function<std::expected<net::HttpResponse, hub::RequestError>(BodySink sink)>;
bool PrintStreamedAnswer(std::ostream& out, const SendWithSink& send, const StatusRules& rules,
                         const NoAnswerLine& noAnswer = nullptr, const RecordOutput* records = nullptr);

// The rules of the list commands: 404 prints `notFoundLine` alone; 200 shows
// the listing; any other status prints "Server Error Encountered. Please
// contact Kesu support." and then the listing. A non-JSON body exactly equal
// to `plainText` is shown as it is.
StatusRules ListingRules(std::string notFoundLine, std::string plainText);

}  // namespace kesu::cli
