// The JSON records of the login's exchanges with the environment-details
// service, the identity provider and the hub's token endpoint.
#pragma once

#include <cstdint>
#include <string>

#include "model/json_fields.hpp"

namespace kesu::cmd::login {

// The environment details: where the environment's hub and identity provider are.
struct envConfig {
  std::string ServerURL;
  std::string AuthDomain;
  std::string ClientID;
};

// The identity provider's answer to the device authorization request.
struct deviceCodeResponse {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationUri;
  int64_t ExpiresIn = 0;  // seconds
  int64_t Interval = 0;   // seconds between polls
  std::string VerificationUriComplete;
};

// The identity provider's answer to a successful token poll.
struct TokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::string IdToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
};

// The identity provider's answer to a token poll that has no token yet.
struct tokenErrorResponse {
  std::string Error;  // "authorization_pending", "slow_down", "access_denied", "expired_token", ...
};

// Body of the hub token exchange; keys in this order.
struct TokenRequest {
  std::string GrantType;
  std::string TokenScope;
  std::string Audience;
  std::string TokenScopeId;
  std::string RequestedRole;
};

}  // namespace kesu::cmd::login

namespace kesu::model {

template <>
struct JsonRecord<cmd::login::envConfig> {
  using R = cmd::login::envConfig;
  static constexpr std::string_view name = "envConfig";
  static constexpr std::tuple fields{JsonField{"ServerURL", &R::ServerURL}, JsonField{"authDomain", &R::AuthDomain},
                                     JsonField{"clientID", &R::ClientID}};
};

template <>
struct JsonRecord<cmd::login::deviceCodeResponse> {
  using R = cmd::login::deviceCodeResponse;
  static constexpr std::string_view name = "deviceCodeResponse";
  static constexpr std::tuple fields{JsonField{"device_code", &R::DeviceCode},
                                     JsonField{"user_code", &R::UserCode},
                                     JsonField{"verification_uri", &R::VerificationUri},
                                     JsonField{"expires_in", &R::ExpiresIn},
                                     JsonField{"interval", &R::Interval},
                                     JsonField{"verification_uri_complete", &R::VerificationUriComplete}};
};

template <>
struct JsonRecord<cmd::login::TokenResponse> {
  using R = cmd::login::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  static constexpr std::tuple fields{JsonField{"access_token", &R::AccessToken},
                                     JsonField{"refresh_token", &R::RefreshToken}, JsonField{"id_token", &R::IdToken},
                                     JsonField{"token_type", &R::TokenType}, JsonField{"expires_in", &R::ExpiresIn}};
};

template <>
struct JsonRecord<cmd::login::tokenErrorResponse> {
  using R = cmd::login::tokenErrorResponse;
  static constexpr std::string_view name = "tokenErrorResponse";
  static constexpr std::tuple fields{JsonField{"error", &R::Error}};
};

template <>
struct JsonRecord<cmd::login::TokenRequest> {
  using R = cmd::login::TokenRequest;
  static constexpr std::string_view name = "TokenRequest";
  static constexpr std::tuple fields{JsonField{"grant_type", &R::GrantType}, JsonField{"token_scope", &R::TokenScope},
                                     JsonField{"audience", &R::Audience}, JsonField{"token_scope_id", &R::TokenScopeId},
                                     JsonField{"requested_role", &R::RequestedRole}};
};

}  // namespace kesu::model
