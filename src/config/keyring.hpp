// The system keyring (the desktop's Secret Service, reached over the D-Bus
// session bus). One item per environment and token, found again by those two
// attributes. The library is opened on first use, so that a start of the
// program maps nothing of it. Every error is the reason the keyring cannot be
// used, in words for the line "the system keyring is not available: REASON".
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace kesu::config::keyring {

// Stores `secret` as the item of `environment` and `token` ("access",
// "identity"), labelled `label`, replacing the one there.
std::expected<void, std::string> Store(const std::string& environment, const std::string& token,
                                       const std::string& label, const std::string& secret);

// The item's secret; nullopt when there is no such item.
std::expected<std::optional<std::string>, std::string> Lookup(const std::string& environment, const std::string& token);

// Deletes the item; deleting one that is not there succeeds.
std::expected<void, std::string> Clear(const std::string& environment, const std::string& token);

}  // namespace kesu::config::keyring
