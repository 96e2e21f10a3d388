// The OAuth 2.0 device authorization grant (RFC 8628) with the environment's
// identity provider: ask for a device code, show the verification address
// (opening it in the browser), poll for the identity token and store it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/io.hpp"
#include "cmd/login/login.hpp"
#include "cmd/login/records.hpp"

namespace kesu::cmd::login {

// Runs the whole flow. An error (the line that ends the login) when it failed
// before polling began; after polling, whatever its outcome, the login goes on
// with what was stored, having printed how the polling ended.
Step<> RunDeviceAuthorization(const LoginContext& login);

// Stores the identity token, its subject and its expiry, and writes the file;
// an error when the token cannot be used.
Step<> setIdTokenConfig(const LoginContext& login, const TokenResponse& token);

// True for a host name or address with an optional port: what `authdomain`
// must be to stand between "https://" and the endpoint path.
bool IsHostAndPort(std::string_view authority);

// The polling timetable: wait the interval, poll, and go on while the device
// code's lifetime allows.

// How one token poll came out.
enum class PollReply {
  Authorized,   // the identity token arrived and was stored
  Pending,      // not yet approved (or any answer without a token)
  SlowDown,     // the identity provider asks for a longer interval
  Denied,       // the user refused the login
  CodeExpired,  // the device code is no longer valid
  Failed,       // the poll itself failed
};

// How the polling ended.
enum class PollingEnd { Authorized, Denied, CodeExpired, Failed };

inline constexpr int64_t kDefaultPollInterval = 5;  // seconds, when none or 0 is given
inline constexpr int64_t kSlowDownStep = 5;         // seconds added by each "slow_down"

// Prints "Waiting for user to authenticate." and a "." before each poll on
// `progress`. Polls `expiresIn / interval` times at most; "slow_down"
// lengthens the interval, and the time it takes counts against the lifetime.
PollingEnd RunPolling(int64_t expiresIn, int64_t interval, cli::Clock& clock, std::ostream& progress,
                      const std::function<PollReply()>& poll);

// The reply told by the body of a token poll answered without a token.
PollReply PollErrorReply(std::string_view body);

// The verification address, shown and maybe opened.

// True when `userAgent`, in lower case, names a desktop browser.
bool detectBrowser(std::string_view userAgent);

// True for an http:// or https:// address (scheme in any letter case).
bool IsWebAddress(std::string_view url);

// Hands `url` to the opener when it is a web address; anything else is only
// shown. False when the opener could not be started.
bool openURL(cli::BrowserOpener& browser, const std::string& url);

// Prints where to authenticate; opens the address unless `nobrowser`.
// False when the address was only shown (`nobrowser`, or no opener could be
// started): the user has to take it elsewhere.
bool ShowVerificationAddress(const std::string& url, bool nobrowser, cli::BrowserOpener& browser, std::ostream& out);

// For a login that opens no browser: the address as a QR code on `terminal`,
// only when `isTerminal` (a drawing means nothing in a file or a pipe).
void DrawAddressForPhone(const std::string& url, bool isTerminal, std::ostream& terminal);

}  // namespace kesu::cmd::login
