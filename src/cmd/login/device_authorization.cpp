// Both requests go to "https://<authdomain>/oauth/...". Their form bodies are
// form-encoded, so a client identifier or server URL holding "&" or "=" stays
// one value; the identity provider decodes them as any form.
#include "cmd/login/device_authorization.hpp"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>

#include "auth/claims.hpp"
#include "cmd/login/polling.hpp"
#include "hub/escape.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::login {
namespace {

constexpr std::string_view kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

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

bool isHostCharacter(unsigned char c) {
  return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_';
}

// A POST of a form to the identity provider; nullopt (after printing the
// line) when it got no answer.
std::optional<hub::HttpResponse> postForm(const EnvProfile& profile, std::string_view endpoint,
                                          const std::map<std::string, std::string>& form) {
  const std::string host = profile.Get("authdomain");
  if (!IsHostAndPort(host)) {
    std::cout << "failed to create API request\n";
    return std::nullopt;
  }
  hub::HttpRequest request;
  request.method = "POST";
  request.url = "https://" + host + std::string(endpoint);
  request.headers = hub::HubHeaders(hub::kCacheControl);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = hub::FormEncode(form);
  auto answer = hub::SendRequest(request);
  if (!answer) {
    std::cout << answer.error().Message() << '\n';
    return std::nullopt;
  }
  return std::move(*answer);
}

PollReply pollOnce(const EnvProfile& profile, const std::string& deviceCode) {
  auto answer = postForm(profile, "/oauth/token",
                         {{"grant_type", std::string(kDeviceCodeGrant)},
                          {"device_code", deviceCode},
                          {"client_id", profile.Get("authclientid")},
                          {"audience", profile.Get("serverurl") + "/"}});
  if (!answer) return PollReply::Failed;
  if (answer->status != 200) return PollErrorReply(answer->body);
  auto token = hub::DecodeJson<TokenResponse>(answer->body);
  if (!token) return PollReply::Pending;
  return setIdTokenConfig(profile, *token) ? PollReply::Authorized : PollReply::Failed;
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

bool RunDeviceAuthorization(LoginContext& login) {
  const EnvProfile& profile = login.profile;
  auto answer = postForm(profile, "/oauth/device/code",
                         {{"client_id", profile.Get("authclientid")},
                          {"scope", "openid"},
                          {"audience", profile.Get("serverurl") + "/"}});
  if (!answer) return false;
  // An answer without a device code (an error object) gives nothing to poll with.
  auto code = hub::DecodeJson<deviceCodeResponse>(answer->body);
  if (!code || code->DeviceCode.empty()) {
    std::cout << "Error getting device code.\n";
    return false;
  }
  // Without a browser the user needs the address elsewhere: a phone can take it from a QR code.
  const bool showOnly = login.options.nobrowser || !login.io.browser.Usable();
  ShowVerificationAddress(code->VerificationUriComplete, showOnly, login.io.browser, std::cout);
  if (showOnly) {
    std::cout.flush();
    DrawAddressForPhone(code->VerificationUriComplete, isatty(STDERR_FILENO) == 1, std::cerr);
  }
  deviceCodeTokenPolling(login, *code);
  return true;
}

void deviceCodeTokenPolling(LoginContext& login, const deviceCodeResponse& code) {
  std::cout.flush();
  const PollingEnd end = RunPolling(code.ExpiresIn, code.Interval, login.io.clock, std::cerr,
                                    [&] { return pollOnce(login.profile, code.DeviceCode); });
  switch (end) {
    case PollingEnd::Denied:
      std::cout << "Device Authorization Flow denied. Please try logging in again.\n";
      break;
    case PollingEnd::CodeExpired:
      std::cout << "Device Authorization Flow expired. Please try logging in again.\n";
      break;
    case PollingEnd::Authorized:
    case PollingEnd::Failed:
      break;
  }
}

bool setIdTokenConfig(const EnvProfile& profile, const TokenResponse& token) {
  auto claims = auth::ReadClaims(token.IdToken);
  if (!claims) {
    std::cout << "Error parsing token: " << ' ' << claims.error() << '\n';
    return false;
  }
  if (!claims->exp || !std::isfinite(*claims->exp) || std::fabs(*claims->exp) > 9.2e18) {
    std::cout << "Error getting token expiry\n";
    return false;
  }
  profile.Set("idtoken", token.IdToken);
  profile.Set("userid", claims->sub);
  profile.SetInt("idtokenexpiry", roundedSeconds(*claims->exp));
  config::Save();
  return true;
}

}  // namespace kesu::cmd::login
