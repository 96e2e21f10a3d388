// The hub token: the login's requests to the hub, made with the identity
// token as bearer to the serverurl of the environment being logged into.
// Three scope paths end in the same exchange: an account, a tenant of an
// account, or the operator's own role for an account or tenant named by its
// identifier. Accounts and tenants are chosen from one printed list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/io.hpp"
#include "cmd/login/login.hpp"

namespace kesu::cmd::login {

// Account scope: the stored account (or the one chosen now) and the requested role.
Step<> LoginToAccount(const LoginContext& login);

// Tenant scope: the stored account (or the one chosen now), then a tenant of it.
Step<> LoginToTenant(const LoginContext& login);

// The operator's "KesuAdmin" role for the account or tenant `kesuid`.
Step<> LoginAsOperator(const LoginContext& login);

struct HubToken {
  std::string token;
  int64_t expiry = 0;
};

// Why an exchange gave no usable token, and the lines that say so.
struct ExchangeFailure {
  enum class Kind { NoAnswer, Refused, Unusable };
  Kind kind = Kind::NoAnswer;
  std::string line;
};

// The hub token exchange: a TokenRequest for serverurl + `scopePath`
// ("/account", "/tenant", "/kesuadmin"), `scopeId` and `role`. The failure's
// line is the transport's, "Error getting access token: <status>" for any
// status but 200, or why the token cannot be used.
std::expected<HubToken, ExchangeFailure> ExchangeHubToken(const LoginContext& login, std::string_view scopePath,
                                                          const std::string& scopeId, const std::string& role);

// One entry of a list to choose from: its name and its identifier.
struct ListEntry {
  std::string name;
  std::string id;
};

// How a list is shown: "<nameLabel><name> [i]" and "<idLabel><id>" per entry,
// after `heading`, and then `prompt`.
struct ListShape {
  std::string_view heading;
  std::string_view nameLabel;
  std::string_view idLabel;
  std::string_view prompt;
  std::string_view noun;   // "account"
  std::string_view nouns;  // "accounts"
};

// The only entry, or the one the user picks from the printed list by its
// integer designator. Each wrong answer is printed back followed by "is not a
// valid selection, please select again"; the end of input is an error.
Step<size_t> ChooseFromList(const std::vector<ListEntry>& entries, const ListShape& shape, cli::Io& io);

// The entries `named` names: the one whose identifier it is; else those whose
// name it is exactly; else those whose name it is without regard to case.
std::vector<size_t> MatchEntries(const std::vector<ListEntry>& entries, std::string_view named);

// The one entry `named` names. Otherwise why not and the whole list, as the
// prompt would show it, go to `err` (a terminal when `errIsTerminal`), and
// the error is empty.
Step<size_t> ChooseNamed(const std::vector<ListEntry>& entries, const ListShape& shape, std::string_view named,
                         std::ostream& err, bool errIsTerminal);

// The entry that `answer` designates among `count` (a decimal integer from 0
// to count - 1, with an optional sign), else nullopt.
std::optional<size_t> ParseDesignator(std::string_view answer, size_t count);

// Prints `prompt` and reads answers until one designates an entry; an answer
// may end in a carriage return. At the end of input the error says why the
// choice stopped.
Step<size_t> ChooseByDesignator(size_t count, std::string_view prompt, cli::LineReader& input, std::ostream& out);

}  // namespace kesu::cmd::login
