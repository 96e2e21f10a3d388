#include "cmd/status/facts.hpp"

#include <ctime>

namespace kesu::cmd::status {
namespace {

std::string formatted(int64_t seconds, const char* format) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmtime_r(&time, &parts) == nullptr) return "?";
  char text[64];
  const size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

}  // namespace

std::string Duration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " days";
}

std::string UtcMinute(int64_t seconds) { return formatted(seconds, "%Y-%m-%d %H:%M UTC"); }

std::string Rfc3339(int64_t seconds) { return formatted(seconds, "%Y-%m-%dT%H:%M:%SZ"); }

TokenState StateOf(int64_t expiry, bool kept, int64_t now) {
  if (!kept || expiry <= 0) return {};
  return {expiry >= now ? TokenState::Kind::Valid : TokenState::Kind::Expired, expiry};
}

std::string Describe(const TokenState& state, int64_t now) {
  switch (state.kind) {
    case TokenState::Kind::Valid:
      return "valid until " + UtcMinute(state.expiry) + " (" + Duration(state.expiry - now) + " left)";
    case TokenState::Kind::Expired:
      return "expired " + Duration(now - state.expiry) + " ago";
    case TokenState::Kind::None:
      break;
  }
  return "none: run kesu login";
}

}  // namespace kesu::cmd::status
