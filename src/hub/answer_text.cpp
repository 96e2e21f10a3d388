#include "hub/answer_text.hpp"

#include <string.h>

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

namespace {

// Where `token` next occurs in `text` from `from` on (memmem: a large answer
// is searched at memory speed, not byte by byte from each first letter).
size_t findToken(std::string_view text, std::string_view token, size_t from) {
  if (text.size() - from < token.size()) return std::string_view::npos;  // also an empty text, whose data may be null
  const void* hit = ::memmem(text.data() + from, text.size() - from, token.data(), token.size());
  return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

// Replaces the step's token left to right, as find-and-skip over the whole
// text would, and keeps back the last bytes that could begin a token. The
// piece is passed on in place: only a token that may start in the bytes kept
// back from the previous piece needs them joined with this one.
void StoredTokenRedactor::pass(size_t step, std::string_view text, bool final) {
  if (step == steps_.size()) {
    if (!text.empty()) sink_(text);
    return;
  }
  Step& s = steps_[step];
  const std::string_view token = s.token;
  auto emit = [&](std::string_view piece) {
    if (!piece.empty()) pass(step + 1, piece, false);
  };
  std::string joined = std::move(s.held);
  s.held.clear();
  if (!joined.empty()) {
    if (text.size() < token.size()) {  // a short piece: scanned joined, which stays short
      joined.append(text);
      text = joined;
    } else {
      const size_t heldSize = joined.size();
      joined.append(text.substr(0, token.size() - 1));
      const size_t at = joined.find(token);
      if (at != std::string::npos && at < heldSize) {
        emit(std::string_view(joined).substr(0, at));
        emit(kRedacted);
        text.remove_prefix(at + token.size() - heldSize);
      } else {
        emit(std::string_view(joined).substr(0, heldSize));
      }
    }
  }
  size_t start = 0;
  for (size_t at = findToken(text, token, 0); at != std::string_view::npos; at = findToken(text, token, start)) {
    emit(text.substr(start, at - start));
    emit(kRedacted);
    start = at + token.size();
  }
  const size_t keep = final ? 0 : std::min(token.size() - 1, text.size() - start);
  emit(text.substr(start, text.size() - start - keep));
  s.held.assign(text.substr(text.size() - keep));
  if (final) pass(step + 1, {}, true);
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
