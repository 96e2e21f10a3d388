#include "cmd/login/hub_token.hpp"

#include <iostream>

#include "auth/auth.hpp"
#include "cmd/login/records.hpp"
#include "hub/records.hpp"

namespace kesu::cmd::login {

std::expected<hub::HttpResponse, hub::RequestError> SendWithIdToken(const EnvProfile& profile, std::string_view method,
                                                                    const std::string& path, hub::HeaderSet headers,
                                                                    std::string body) {
  hub::HttpRequest request;
  request.method = std::string(method);
  request.url = profile.Get("serverurl") + path;
  request.headers = hub::HubHeaders(headers, profile.Get("idtoken"));
  request.body = std::move(body);
  return hub::SendRequest(request);
}

std::expected<HubToken, ExchangeFailure> ExchangeHubToken(const EnvProfile& profile, std::string_view scopePath,
                                                          const std::string& scopeId, const std::string& role) {
  const std::string server = profile.Get("serverurl");
  const TokenRequest request{"offline_access", server + std::string(scopePath), server, scopeId, role};
  auto answer = SendWithIdToken(profile, "POST", "/api/auth/token",
                                hub::kAuthorization | hub::kCacheControl | hub::kContentType, hub::EncodeJson(request));
  if (!answer) {
    std::cout << answer.error().Message() << '\n';
    return std::unexpected(ExchangeFailure::NoAnswer);
  }
  if (answer->status != 200) {
    std::cout << "Error getting access token: " << answer->statusLine << '\n';
    return std::unexpected(ExchangeFailure::Refused);
  }
  // A token cut short would only be refused by the hub later.
  if (answer->bodyError) {
    std::cout << "Error reading response body\n";
    return std::unexpected(ExchangeFailure::Unusable);
  }
  // The token is the body without the blanks and line breaks around it; a
  // line feed kept at its end would break every later request.
  const size_t first = answer->body.find_first_not_of(" \t\r\n\v\f");
  answer->body = first == std::string::npos
                     ? std::string()
                     : answer->body.substr(first, answer->body.find_last_not_of(" \t\r\n\v\f") - first + 1);
  const int64_t expiry = auth::GetTokenExpiry(answer->body);
  if (expiry == 0) {
    std::cout << "Error getting token expiry\n";
    return std::unexpected(ExchangeFailure::Unusable);
  }
  return HubToken{std::move(answer->body), expiry};
}

void SetHubToken(const EnvProfile& profile, const std::string& token, int64_t expiry, const std::string& scope,
                 const std::string& accessLevel) {
  profile.Set("accesstoken", token);
  profile.SetInt("accesstokenexpiry", expiry);
  profile.Set("accesslevel", accessLevel);
  profile.Set("scope", scope);
  profile.MakeCurrent();
}

}  // namespace kesu::cmd::login
