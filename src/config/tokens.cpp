#include "config/tokens.hpp"

#include <map>
#include <utility>

#include "config/config.hpp"
#include "config/keyring.hpp"
#include "util/ascii.hpp"

namespace kesu::config {
namespace {

constexpr const char* kLocationKey = "tokenlocation";

// A token key's item in the keyring: its `token` attribute and its label's word.
const char* itemName(const std::string& key) { return key == "idtoken" ? "identity" : "access"; }

std::string itemLabel(const std::string& env, const std::string& key) {
  return "kesu " + env + " " + itemName(key) + " token";
}

const char* otherKey(const std::string& key) { return key == "idtoken" ? "accesstoken" : "idtoken"; }

// What the keyring gave or was given this run, by environment and key.
std::map<std::pair<std::string, std::string>, std::string>& known() {
  static std::map<std::pair<std::string, std::string>, std::string> tokens;
  return tokens;
}

}  // namespace

std::expected<TokenStorage, std::string> WantedTokenStorage() {
  const std::string value = util::AsciiLower(GetString("tokenstorage"));
  if (value.empty() || value == "file") return TokenStorage::File;
  if (value == "keyring") return TokenStorage::Keyring;
  return std::unexpected("tokenstorage must be file or keyring, not \"" + GetString("tokenstorage") + "\"");
}

namespace {

std::expected<void, std::string> storeInKeyring(const std::string& env, const std::string& key,
                                                const std::string& value) {
  if (auto stored = keyring::Store(env, itemName(key), itemLabel(env, key), value); !stored) {
    return std::unexpected(KeyringUnavailable(stored.error()));
  }
  known()[{env, key}] = value;
  return {};
}

}  // namespace

std::string KeyringUnavailable(const std::string& reason) { return "the system keyring is not available: " + reason; }

TokenStorage TokenStorageOf(const std::string& env) {
  return GetEnvString(env, kLocationKey) == "keyring" ? TokenStorage::Keyring : TokenStorage::File;
}

std::expected<std::string, std::string> ReadToken(const std::string& env, const std::string& key) {
  if (TokenStorageOf(env) == TokenStorage::File) return GetEnvString(env, key);
  if (auto found = known().find({env, key}); found != known().end()) return found->second;
  auto secret = keyring::Lookup(env, itemName(key));
  if (!secret) return std::unexpected(KeyringUnavailable(secret.error()));
  std::string value = secret->value_or("");
  known()[{env, key}] = value;
  return value;
}

std::expected<void, std::string> LoadAccessToken(const std::string& env) {
  auto token = ReadToken(env, "accesstoken");
  if (!token) return std::unexpected(token.error());
  if (token->empty() && TokenStorageOf(env) == TokenStorage::Keyring) {
    return std::unexpected("the system keyring holds no " + itemLabel(env, "accesstoken") + ": run kesu login");
  }
  return {};
}

std::string KnownToken(const std::string& env, const std::string& key) {
  if (TokenStorageOf(env) == TokenStorage::File) return GetEnvString(env, key);
  auto found = known().find({env, key});
  return found != known().end() ? found->second : std::string();
}

std::expected<void, std::string> StoreToken(const std::string& env, const std::string& key, const std::string& value) {
  auto target = WantedTokenStorage();
  if (!target) return std::unexpected(target.error());
  const TokenStorage current = TokenStorageOf(env);
  const std::string other = otherKey(key);
  if (*target == TokenStorage::File) {
    if (current == TokenStorage::Keyring) {
      // The other token comes out of the keyring into the file with this one.
      // A keyring that cannot be read (the reason to leave it, perhaps) must
      // not keep the user from logging in: that token is then dropped.
      auto moved = ReadToken(env, other);
      SetEnvValue(env, other, moved.value_or(""));
      if (!moved) SetEnvValueInt64(env, other == std::string("idtoken") ? "idtokenexpiry" : "accesstokenexpiry", 0);
      SetEnvValue(env, kLocationKey, "file");
      // The items are copies now; one that cannot be deleted does no harm.
      for (const char* name : kTokenKeys) (void)keyring::Clear(env, itemName(name));
    }
    SetEnvValue(env, key, value);
    known().erase({env, key});
    known().erase({env, other});
    return {};
  }
  if (current == TokenStorage::File) {
    if (const std::string moved = GetEnvString(env, other); !moved.empty()) {
      if (auto stored = storeInKeyring(env, other, moved); !stored) return stored;
    }
  }
  if (auto stored = storeInKeyring(env, key, value); !stored) return stored;
  if (current == TokenStorage::File) {
    // Whatever the file held for the other token is in the keyring now, or was empty.
    if (!known().contains({env, other})) known()[{env, other}] = "";
    SetEnvValue(env, other, "");
  }
  SetEnvValue(env, key, "");
  SetEnvValue(env, kLocationKey, "keyring");
  return {};
}

std::expected<void, std::string> ForgetKeyringTokens(const std::string& env) {
  if (TokenStorageOf(env) != TokenStorage::Keyring) return {};
  for (const char* key : kTokenKeys) {
    known().erase({env, key});
    if (auto cleared = keyring::Clear(env, itemName(key)); !cleared) {
      return std::unexpected(KeyringUnavailable(cleared.error()));
    }
  }
  return {};
}

}  // namespace kesu::config
