// Tracing of requests and connections on standard error, switched on by the
// environment: KESU_DEBUG=1 traces each request and connection event,
// KESU_DEBUG=2 adds the headers. Secrets never reach the trace: credential
// headers, token-like query values and passwords in addresses are replaced.
#pragma once

#include <string>
#include <string_view>

namespace kesu::net::module::trace {

inline constexpr std::string_view kRedacted = "[redacted]";

// 0 (off), 1 (requests) or 2 (requests and headers), from KESU_DEBUG:
// unset, empty or "0" is off, a number of 2 or more is 2, anything else 1.
int Level();
int LevelOf(const char* value);  // the rule above, for one value

// True for a header whose value is a credential (Authorization, Cookie,
// Set-Cookie, and any name mentioning auth, a token, secret, password, key,
// psk or session).
bool IsSecretHeader(std::string_view name);
// True for a query or form field that carries a token or a secret.
bool IsSecretField(std::string_view name);

// `address` with the password of its user information and the values of
// secret query fields replaced by [redacted]; otherwise unchanged.
std::string RedactAddress(std::string_view address);
// One header line ("Name: value", or a status or request line) fit to show:
// a secret header's value hidden, addresses in any other value (a Location)
// redacted as above.
std::string RedactHeaderLine(std::string_view line);

// Writes `text` and a line feed to standard error in one write, so lines from
// several threads never mix.
void Line(std::string_view text);

}  // namespace kesu::net::module::trace
