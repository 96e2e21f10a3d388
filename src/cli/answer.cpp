#include "cli/answer.hpp"

#include <algorithm>
#include <ostream>

#include "cli/output/output.hpp"
#include "cli/terminal.hpp"
#include "hub/answer_text.hpp"
#include "hub/reindent.hpp"

namespace kesu::cli {
namespace {

// A rule for the exact status wins over the kOtherStatus rule wherever each stands; among
// duplicates the first wins. The result points into `rules` and must not outlive it.
const StatusRule* ruleFor(long status, const StatusRules& rules) {
  auto named = std::find_if(rules.begin(), rules.end(), [&](const StatusRule& r) { return r.status == status; });
  if (named != rules.end()) return &*named;
  auto other = std::find_if(rules.begin(), rules.end(), [](const StatusRule& r) { return r.status == kOtherStatus; });
  return other != rules.end() ? &*other : nullptr;
}

// False when the body was cut short and the reading error has been printed
// in its place.
bool bodyUsable(std::ostream& out, const StatusRule& rule, const net::HttpResponse& answer) {
  if (!answer.bodyError) return true;
  if (!rule.cutShortLine) {
    out << hub::TrimErrorString(*answer.bodyError) << '\n';
    return false;
  }
  out << *rule.cutShortLine << '\n';
  return true;
}

bool isSuccessStatus(long status) { return status >= 200 && status < 300; }

// A table that names success statuses succeeds with those alone; one that
// names none, with any 2xx status. A body cut short is never a success.
bool succeedsWith(const net::HttpResponse& answer, const StatusRules& rules) {
  if (answer.bodyError) return false;
  const bool namesSuccess = std::any_of(rules.begin(), rules.end(), [](const StatusRule& r) {
    return r.status != kOtherStatus && isSuccessStatus(r.status);
  });
  if (!namesSuccess) return isSuccessStatus(answer.status);
  return isSuccessStatus(answer.status) &&
         std::any_of(rules.begin(), rules.end(), [&](const StatusRule& r) { return r.status == answer.status; });
}

}  // namespace

StatusRule StatusRule::WhenCutShort(std::string shortLine) const {
  StatusRule rule = *this;
  rule.cutShortLine = std::move(shortLine);
  return rule;
}

namespace {

// A JSON body printed as `records` asks, after `line`: false when the body
// is not JSON (nothing printed; `notJson` holds the reader's error) or the
// printing failed (its line printed).
bool printRecords(std::ostream& out, const std::string& line, std::string_view body, const RecordOutput& records,
                  std::string& notJson) {
  if (auto valid = hub::ValidateJson(body); !valid) {
    notJson = valid.error();
    return false;
  }
  if (!line.empty()) out << line << '\n';
  if (auto printed = PrintRecords(out, body, records); !printed) {
    out << printed.error() << '\n';
    return false;
  }
  return true;
}

// `streamed`, when given, holds the body re-indented as it arrived (the
// answer's own body is then empty); only Body::Json rules may look at it.
bool printAnswer(std::ostream& out, const net::HttpResponse& answer, const StatusRules& rules,
                 hub::ReindentStream* streamed, const RecordOutput* records) {
  if (records != nullptr && !records->Replaces()) records = nullptr;
  const bool statusOk = succeedsWith(answer, rules);
  const StatusRule* rule = ruleFor(answer.status, rules);
  if (rule == nullptr) return statusOk;
  const std::string& line = rule->line;
  // An error body may echo the request, bearer token included.
  std::string redactedBody;
  std::string_view body = hub::RedactStoredTokens(answer.body, redactedBody);
  // On a terminal the hub's text cannot drive it: ESC and the C1 controls
  // in a body, or in the strings of a re-indented one, are shown as escapes.
  HubTextStream hubText(out);
  std::ostream& shown = hubText.Stream();
  std::string escapedBody;
  if (IsTerminalOutput(out) && (rule->body == Body::Inline || rule->body == Body::Text)) {
    escapedBody = EscapeTerminalControls(body);
    body = escapedBody;
  }

  switch (rule->body) {
    case Body::None:
      out << line << '\n';
      return statusOk;
    case Body::StatusLine:
      out << line << answer.statusLine << '\n';
      return statusOk;
    case Body::Json: {
      if (!bodyUsable(out, *rule, answer)) return false;
      if (records != nullptr) {
        std::string notJson;
        if (printRecords(out, line, body, *records, notJson)) return statusOk;
        if (!notJson.empty()) out << notJson << '\n';
        return false;
      }
      // The line belongs to a body that could be shown: re-indent first.
      if (streamed != nullptr) {
        if (auto good = streamed->Finish(); !good) {
          out << good.error() << '\n';
          return false;
        }
        if (!line.empty()) out << line << '\n';
        streamed->WriteTo(shown);
        shown.flush();
        out << '\n';
        return statusOk;
      }
      // Checked first and then re-indented straight onto the stream, as a
      // listing is: the text is never held beside the body.
      if (auto valid = hub::ValidateJson(body); !valid) {
        out << valid.error() << '\n';
        return false;
      }
      if (!line.empty()) out << line << '\n';
      if (auto printed = hub::ReindentTo(body, shown); !printed) {
        out << printed.error() << '\n';
        return false;
      }
      shown.flush();
      out << '\n';
      return statusOk;
    }
    case Body::Listing: {
      if (!line.empty()) out << line << '\n';
      if (!bodyUsable(out, *rule, answer)) return false;
      if (records != nullptr) {
        std::string notJson;
        if (printRecords(out, "", body, *records, notJson)) return statusOk;
        if (notJson.empty()) return false;
      } else if (hub::ValidateJson(body) && hub::ReindentTo(body, shown)) {
        // Checked first and then re-indented straight onto `out`: a listing
        // costs its body and no copy of it.
        shown.flush();
        out << '\n';
        return statusOk;
      }
      const bool plain = answer.body == rule->plainText;
      out << (plain ? rule->plainText : std::string()) << '\n';
      return statusOk && plain;
    }
    case Body::Inline:
      if (!bodyUsable(out, *rule, answer)) return false;
      out << line << body << '\n';
      return statusOk;
    case Body::Text:
      if (!bodyUsable(out, *rule, answer)) return false;
      if (!line.empty()) out << line << '\n';
      out << body << '\n';
      return statusOk;
  }
  return statusOk;
}

}  // namespace

bool PrintAnswer(std::ostream& out, const net::HttpResponse& answer, const StatusRules& rules,
                 const RecordOutput* records) {
  return printAnswer(out, answer, rules, nullptr, records);
}

bool PrintStreamedAnswer(std::ostream& out, const SendWithSink& send, const StatusRules& rules,
                         const NoAnswerLine& noAnswer, const RecordOutput* records) {
  const bool jsonOnly = std::all_of(rules.begin(), rules.end(), [](const StatusRule& rule) {
    return rule.body == Body::None || rule.body == Body::StatusLine || rule.body == Body::Json;
  });
  if (!jsonOnly || (records != nullptr && records->Replaces())) {
    return PrintAnswer(out, send(nullptr), rules, noAnswer, records);
  }
  // Stored tokens the hub may have echoed are redacted before re-indenting,
  // as PrintAnswer does with a whole body.
  hub::ReindentStream streamed;
  hub::StoredTokenRedactor redactor([&streamed](std::string_view piece) { streamed.Feed(piece); });
  auto outcome = send([&redactor](std::string_view piece) { redactor.Feed(piece); });
  redactor.Finish();
  if (!outcome) {
    return PrintAnswer(out, outcome, rules, noAnswer);
  }
  return printAnswer(out, *outcome, rules, &streamed, nullptr);
}

bool PrintAnswer(std::ostream& out, const std::expected<net::HttpResponse, hub::RequestError>& outcome,
                 const StatusRules& rules, const NoAnswerLine& noAnswer, const RecordOutput* records) {
  if (outcome) return PrintAnswer(out, *outcome, rules, records);
  const hub::RequestError& error = outcome.error();
  const bool custom = noAnswer && error.kind == hub::RequestError::Kind::NoAnswer;
  out << (custom ? noAnswer(error.Message()) : error.Message()) << '\n';
  return false;
}

StatusRules ListingRules(std::string notFoundLine, std::string plainText) {
  StatusRules rules{
      {404, std::move(notFoundLine)},
      {200, "", Body::Listing},
      {kOtherStatus, "Server Error Encountered. Please contact Kesu support.", Body::Listing},
  };
  for (auto& rule : rules) rule.plainText = plainText;
  return rules;
}

}  // namespace kesu::cli
