// Both requests go to "https://<authdomain>/oauth/...". Their form bodies are
// form-encoded, so a client identifier or server URL holding "&" or "=" stays
// one value; the identity provider decodes them as any form.
//
// The polling lifetime is counted in scheduled waits rather than read from
// the wall clock, so the number of polls is exactly `expiresIn / interval`
// when the interval never changes, however long each poll takes.
#include "cmd/login/device_flow.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <ostream>

#include "auth/claims.hpp"
#include "cmd/login/qr_code.hpp"
#include "hub/escape.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "util/ascii.hpp"

namespace kesu::cmd::login {
namespace {

// Whether the network module traces requests: KESU_DEBUG set to anything but
// an empty text or a number of 0 or less (the module's own rule).
bool requestsTraced() {
  const char* value = std::getenv("KESU_DEBUG");
  if (value == nullptr || *value == '\0') return false;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  return end == value || *end != '\0' || number > 0;
}

constexpr std::string_view kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

// The user agent the login identifies the user's browser by: a desktop one.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

constexpr std::string_view kBrowserNames[] = {"chrome", "firefox", "safari", "opera", "edge", "ie", "trident"};

struct ErrorCode {
  std::string_view code;
  PollReply reply;
};

constexpr ErrorCode kErrorCodes[] = {
    {"authorization_pending", PollReply::Pending},
    {"slow_down", PollReply::SlowDown},
    {"access_denied", PollReply::Denied},
    {"expired_token", PollReply::CodeExpired},
};

// Seconds rounded half away from zero, as std::round does, without calling into
// the maths library (the program then needs no libm at start-up). `seconds`
// is finite and within the range of int64_t.
int64_t roundedSeconds(double seconds) {
  int64_t whole = static_cast<int64_t>(seconds);
  const double fraction = seconds - static_cast<double>(whole);
  if (fraction >= 0.5) ++whole;
  if (fraction <= -0.5) --whole;
  return whole;
}

bool isHostCharacter(unsigned char c) { return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_'; }

// A POST of a form to the identity provider; an error when it got no answer.
Step<net::HttpResponse> postForm(const EnvProfile& profile, std::string_view endpoint,
                                 const std::map<std::string, std::string>& form) {
  const std::string host = profile.Get("authdomain");
  if (!IsHostAndPort(host)) return std::unexpected("failed to create API request");
  auto answer = hub::Request({.method = "POST",
                              .address = "https://" + host + std::string(endpoint),
                              .headers = hub::kCacheControl,
                              .extraHeaders = {{"Content-Type", "application/x-www-form-urlencoded"}},
                              .body = hub::FormEncode(form)});
  if (!answer) return std::unexpected(answer.error().Message());
  return std::move(*answer);
}

Step<PollReply> pollOnce(const LoginContext& login, const std::string& deviceCode) {
  const EnvProfile& profile = login.profile;
  auto answer = postForm(profile, "/oauth/token",
                         {{"grant_type", std::string(kDeviceCodeGrant)},
                          {"device_code", deviceCode},
                          {"client_id", profile.Get("authclientid")},
                          {"audience", profile.Get("serverurl") + "/"}});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) return PollErrorReply(answer->body);
  auto token = hub::DecodeJson<TokenResponse>(answer->body);
  if (!token) return PollReply::Pending;
  if (auto stored = setIdTokenConfig(login, *token); !stored) return std::unexpected(stored.error());
  return PollReply::Authorized;
}

}  // namespace

bool IsHostAndPort(std::string_view authority) {
  std::string_view host = authority;
  if (const size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (const unsigned char c : port) {
      if (std::isdigit(c) == 0) return false;
    }
    host = authority.substr(0, colon);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    for (const unsigned char c : host.substr(1, host.size() - 2)) {
      if (std::isxdigit(c) == 0 && c != ':' && c != '.') return false;
    }
    return true;
  }
  if (host.empty()) return false;
  for (const unsigned char c : host) {
    if (!isHostCharacter(c)) return false;
  }
  return true;
}

Step<> RunDeviceAuthorization(const LoginContext& login) {
  const EnvProfile& profile = login.profile;
  auto answer = postForm(
      profile, "/oauth/device/code",
      {{"client_id", profile.Get("authclientid")}, {"scope", "openid"}, {"audience", profile.Get("serverurl") + "/"}});
  if (!answer) return std::unexpected(answer.error());
  // An answer without a device code (an error object) gives nothing to poll with.
  auto code = hub::DecodeJson<deviceCodeResponse>(answer->body);
  if (!code || code->DeviceCode.empty()) return std::unexpected("Error getting device code.");
  // Without a browser the user needs the address elsewhere: a phone can take it from a QR code.
  const bool showOnly = login.options.nobrowser || !login.io.browser.Usable();
  if (!ShowVerificationAddress(code->VerificationUriComplete, showOnly, login.io.browser, login.io.out)) {
    login.io.out.flush();
    DrawAddressForPhone(code->VerificationUriComplete, login.io.errIsTerminal, login.io.err);
  }

  login.io.out.flush();
  std::string failure;  // why a poll failed, printed once the polling has ended
  // With KESU_DEBUG each poll is traced on standard error, a line of its
  // own: the progress dots there are ended first.
  const bool traced = requestsTraced();
  const PollingEnd end = RunPolling(code->ExpiresIn, code->Interval, login.io.clock, login.io.err, [&] {
    if (traced) login.io.err << '\n' << std::flush;
    auto reply = pollOnce(login, code->DeviceCode);
    if (reply) return *reply;
    failure = reply.error();
    return PollReply::Failed;
  });
  switch (end) {
    case PollingEnd::Denied:
      login.io.out << "Device Authorization Flow denied. Please try logging in again.\n";
      break;
    case PollingEnd::CodeExpired:
      login.io.out << "Device Authorization Flow expired. Please try logging in again.\n";
      break;
    case PollingEnd::Failed:
      login.io.out << failure << '\n';
      break;
    case PollingEnd::Authorized:
      break;
  }
  return {};
}

Step<> setIdTokenConfig(const LoginContext& login, const TokenResponse& token) {
  auto claims = auth::ReadClaims(token.IdToken);
  if (!claims) return std::unexpected("Error parsing token:  " + claims.error());
  if (!claims->exp || !std::isfinite(*claims->exp) || std::fabs(*claims->exp) > 9.2e18) {
    return std::unexpected("Error getting token expiry");
  }
  if (auto stored = login.StoreToken("idtoken", token.IdToken); !stored) return login.Fail(stored.error());
  login.profile.Set("userid", claims->sub);
  login.profile.SetInt("idtokenexpiry", roundedSeconds(*claims->exp));
  login.Save();
  return {};
}

PollingEnd RunPolling(int64_t expiresIn, int64_t interval, cli::Clock& clock, std::ostream& progress,
                      const std::function<PollReply()>& poll) {
  if (interval <= 0) interval = kDefaultPollInterval;
  int64_t remaining = expiresIn;
  bool slowedDown = false;
  // Waits `pause`, polls; the end the reply makes, if it makes one.
  auto pollAfter = [&](int64_t pause) -> std::optional<PollingEnd> {
    clock.Sleep(std::chrono::seconds(pause));
    remaining -= pause;
    progress << "." << std::flush;
    switch (poll()) {
      case PollReply::Authorized:
        return PollingEnd::Authorized;
      case PollReply::Denied:
        return PollingEnd::Denied;
      case PollReply::CodeExpired:
        return PollingEnd::CodeExpired;
      case PollReply::Failed:
        return PollingEnd::Failed;
      case PollReply::SlowDown:
        slowedDown = true;
        interval = interval > std::numeric_limits<int64_t>::max() - kSlowDownStep ? std::numeric_limits<int64_t>::max()
                                                                                  : interval + kSlowDownStep;
        return std::nullopt;
      case PollReply::Pending:
        return std::nullopt;
    }
    return std::nullopt;
  };
  progress << "Waiting for user to authenticate." << std::flush;
  while (remaining >= interval) {
    if (auto end = pollAfter(interval)) return *end;
  }
  // A longer interval asked for by the provider can end the polls before the
  // code does: one more poll when it expires, for a user who approved meanwhile.
  if (slowedDown && remaining > 0) {
    if (auto end = pollAfter(remaining)) return *end;
  }
  return PollingEnd::CodeExpired;
}

PollReply PollErrorReply(std::string_view body) {
  auto answer = hub::DecodeJson<tokenErrorResponse>(body);
  if (!answer) return PollReply::Pending;
  for (const auto& row : kErrorCodes) {
    if (answer->Error == row.code) return row.reply;
  }
  return PollReply::Pending;
}

bool detectBrowser(std::string_view userAgent) {
  const std::string text = util::AsciiLower(userAgent);
  return std::any_of(std::begin(kBrowserNames), std::end(kBrowserNames),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

bool IsWebAddress(std::string_view url) {
  const std::string text = util::AsciiLower(url.substr(0, 8));
  return text.starts_with("http://") || text.starts_with("https://");
}

bool openURL(cli::BrowserOpener& browser, const std::string& url) {
  // Other schemes (file:, javascript:, an option-like text) could make the
  // opener do something other than show a page.
  return !IsWebAddress(url) || browser.Open(url);
}

bool ShowVerificationAddress(const std::string& url, bool nobrowser, cli::BrowserOpener& browser, std::ostream& out) {
  if (!nobrowser && detectBrowser(kUserAgent)) {
    if (openURL(browser, url)) {
      out << "Check your browser to authenticate. If your browser does not open, please copy and paste the "
             "following URL into your browser: "
          << url << "\n";
      return true;
    }
    out << "Could not open a browser.\n";
  }
  out << "Please go to " << url << " to authenticate.\n";
  return false;
}

void DrawAddressForPhone(const std::string& url, bool isTerminal, std::ostream& terminal) {
  if (!isTerminal) return;
  terminal << QrCodeText(url) << std::flush;
}

}  // namespace kesu::cmd::login
