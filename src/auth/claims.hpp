// Reading the claims of a compact signed token (header.claims.signature,
// each part base64url) without checking its signature.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kesu::auth {

struct Claims {
  std::optional<double> exp;  // `exp` when it is a JSON number
  std::string sub;            // `sub` when it is a text, else empty
  std::string json;           // the claims part, decoded
};

// An error text when the token is not three parts, a part is not base64url,
// or the header or the claims are not a JSON object.
std::expected<Claims, std::string> ReadClaims(std::string_view token);

}  // namespace kesu::auth
