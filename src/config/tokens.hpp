// Where a profile's access and identity tokens are kept: in the configuration
// file (the default) or, with the top-level key `tokenstorage: keyring`, in
// the system keyring. A login stores them where the key says; the profile
// key `tokenlocation` records where they went, so that a change of the key
// moves nothing until the next login. Expiry times always stay in the file.
#pragma once

#include <expected>
#include <string>

namespace kesu::config {

enum class TokenStorage { File, Keyring };

// The token keys of a profile: "accesstoken", "idtoken".
inline constexpr const char* kTokenKeys[] = {"accesstoken", "idtoken"};

// Where the next login stores tokens (the top-level `tokenstorage`: "file",
// the default, or "keyring", in any case). Any other value is an error, not a
// quiet choice of the file.
std::expected<TokenStorage, std::string> WantedTokenStorage();

// Where the tokens of `env` are now.
TokenStorage TokenStorageOf(const std::string& env);

// The token `key` of `env`, from where it is kept; a keyring's answer is
// remembered for the rest of the run. The error is the line to print.
std::expected<std::string, std::string> ReadToken(const std::string& env, const std::string& key);

// Reads the access token of `env` before a command sends it: the line to
// refuse the command with when the keyring cannot be read or holds no token.
std::expected<void, std::string> LoadAccessToken(const std::string& env);

// The token as known without asking anyone: the file's value, or what the
// keyring gave or was given during this run ("" otherwise).
std::string KnownToken(const std::string& env, const std::string& key);

// Stores the token `key` of `env` where WantedTokenStorage says (in the store
// for the file, for the caller's next write). Storing in the keyring empties
// the file's key; when the profile's tokens were elsewhere, the other token
// moves along, so that both are in one place (out of a keyring that cannot
// be read, it is dropped with its expiry). Nothing is stored on an error.
std::expected<void, std::string> StoreToken(const std::string& env, const std::string& key, const std::string& value);

// Deletes the keyring items of `env` when its tokens are there (logout); the
// file's keys are the caller's to empty.
std::expected<void, std::string> ForgetKeyringTokens(const std::string& env);

// "the system keyring is not available: " + reason.
std::string KeyringUnavailable(const std::string& reason);

}  // namespace kesu::config
