/*
 * Turns a hub answer into printed text. The answer's status selects one rule from a table, and
 * that rule's body kind decides how its line and the body are laid out. The overload taking an
 * expected outcome prints the request error when there is no answer and otherwise hands over to
 * the plain one. Rules are plain data, and nothing is kept between calls.
 */
#include "cli/answer.hpp"

#include <algorithm>
#include <ostream>

#include "hub/reindent.hpp"
#include "hub/text.hpp"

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
bool bodyUsable(std::ostream& out, const StatusRule& rule, const hub::HttpResponse& answer) {
  if (!answer.bodyError) return true;
  if (!rule.cutShortLine) {
    out << hub::TrimErrorString(*answer.bodyError) << '\n';
    return false;
  }
  // With a replacement line, the part of the body that did arrive is still usable, so the caller
  // goes on to print it.
  out << *rule.cutShortLine << '\n';
  return true;
}

}  // namespace

StatusRule StatusRule::WhenCutShort(std::string shortLine) const {
  StatusRule rule = *this;
  rule.cutShortLine = std::move(shortLine);
  return rule;
}

void PrintAnswer(std::ostream& out, const hub::HttpResponse& answer, const StatusRules& rules) {
  const StatusRule* rule = ruleFor(answer.status, rules);
  // A status with neither its own rule nor a kOtherStatus rule prints nothing at all.
  if (rule == nullptr) return;
  const std::string& line = rule->line;

  switch (rule->body) {
    case Body::None:
      out << line << '\n';
      return;
    case Body::StatusLine:
      out << line << answer.statusLine << '\n';
      return;
    case Body::Json: {
      if (!bodyUsable(out, *rule, answer)) return;
      // The line belongs to a body that could be shown: re-indent first.
      auto text = hub::Reindent(answer.body);
      if (!text) {
        out << text.error() << '\n';
        return;
      }
      if (!line.empty()) out << line << '\n';
      out << *text << '\n';
      return;
    }
    case Body::Listing: {
      // Unlike Json, the line comes first here, so it appears even when the body is cut short or
      // cannot be re-indented.
      if (!line.empty()) out << line << '\n';
      if (!bodyUsable(out, *rule, answer)) return;
      auto text = hub::Reindent(answer.body);
      if (text) {
        out << *text << '\n';
      } else {
        // A body that cannot be re-indented is shown only when it equals plainText exactly;
        // anything else becomes an empty line.
        out << (answer.body == rule->plainText ? rule->plainText : std::string()) << '\n';
      }
      return;
    }
    case Body::Inline:
      if (!bodyUsable(out, *rule, answer)) return;
      out << line << answer.body << '\n';
      return;
    case Body::Text:
      if (!bodyUsable(out, *rule, answer)) return;
      if (!line.empty()) out << line << '\n';
      out << answer.body << '\n';
      return;
  }
}

void PrintAnswer(std::ostream& out, const std::expected<hub::HttpResponse, hub::RequestError>& outcome,
                 const StatusRules& rules, const NoAnswerLine& noAnswer) {
  if (outcome) {
    PrintAnswer(out, *outcome, rules);
    return;
  }
  const hub::RequestError& error = outcome.error();
  // The caller's wording replaces only NoAnswer errors; other kinds print their own message.
  const bool custom = noAnswer && error.kind == hub::RequestError::Kind::NoAnswer;
  out << (custom ? noAnswer(error.Message()) : error.Message()) << '\n';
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
