#include "hub/answer_text.hpp"

#include <algorithm>

#include "config/config.hpp"
#include "config/tokens.hpp"

namespace kesu::hub {

std::string TrimErrorString(std::string_view error) {
  constexpr std::string_view prefix = "graphql: ";
  if (error.starts_with(prefix)) error.remove_prefix(prefix.size());
  return std::string(error);
}

namespace {

constexpr size_t kShortestToken = 8;
constexpr std::string_view kRedacted = "[redacted]";
constexpr const char* kStoredTokenKeys[] = {"accesstoken", "idtoken"};

}  // namespace

StoredTokenRedactor::StoredTokenRedactor(Sink sink) : sink_(std::move(sink)) {
  for (const char* key : kStoredTokenKeys) {
    std::string token = config::KnownToken(config::CurrentEnv(), key);
    if (token.size() >= kShortestToken) steps_.push_back({std::move(token), {}});
  }
}

void StoredTokenRedactor::Feed(std::string_view piece) { pass(0, piece, false); }

void StoredTokenRedactor::Finish() { pass(0, {}, true); }

// Replaces the step's token left to right, as find-and-skip over the whole
// text would, and keeps back the last bytes that could begin a token.
void StoredTokenRedactor::pass(size_t step, std::string_view text, bool final) {
  if (step == steps_.size()) {
    if (!text.empty()) sink_(text);
    return;
  }
  Step& s = steps_[step];
  std::string buffer = std::move(s.held);
  s.held.clear();
  buffer.append(text);
  std::string out;
  size_t start = 0;
  for (size_t at = buffer.find(s.token); at != std::string::npos; at = buffer.find(s.token, start)) {
    out.append(buffer, start, at - start);
    out.append(kRedacted);
    start = at + s.token.size();
  }
  const size_t keep = final ? 0 : std::min(s.token.size() - 1, buffer.size() - start);
  out.append(buffer, start, buffer.size() - start - keep);
  s.held.assign(buffer, buffer.size() - keep, keep);
  pass(step + 1, out, final);
}

std::string_view RedactStoredTokens(std::string_view text, std::string& storage) {
  std::string_view shown = text;
  for (const char* key : kStoredTokenKeys) {
    const std::string token = config::KnownToken(config::CurrentEnv(), key);
    if (token.size() < kShortestToken || shown.find(token) == std::string_view::npos) continue;
    std::string out;
    size_t start = 0;
    for (size_t at = shown.find(token); at != std::string_view::npos; at = shown.find(token, start)) {
      out.append(shown.substr(start, at - start));
      out.append(kRedacted);
      start = at + token.size();
    }
    out.append(shown.substr(start));
    storage = std::move(out);
    shown = storage;
  }
  return shown;
}

}  // namespace kesu::hub
