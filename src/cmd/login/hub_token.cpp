// The operator names the account or tenant by its identifier: nothing is
// listed or asked, and the names stored by an earlier login stay as they are.
#include "cmd/login/hub_token.hpp"

#include <charconv>
#include <ostream>
#include <sstream>

#include "auth/auth.hpp"
#include "cli/terminal.hpp"
#include "cmd/login/device_flow.hpp"
#include "cmd/login/records.hpp"
#include "hub/escape.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "model/account_records.hpp"
#include "util/ascii.hpp"

namespace kesu::cmd::login {
namespace {

constexpr std::string_view kNoTenants =
    "User does not have access to any tenants in this account. Please contact your Kesu administrator.";

constexpr ListShape kAccountList{"",
                                 "Account Name:",
                                 "AccountUUID: ",
                                 "\nMultiple Accounts found. Please select Account to use by integer designator:\n",
                                 "account",
                                 "accounts"};
constexpr ListShape kTenantList{
    "\n",           "Tenant Name:",
    "TenantUUID: ", "Multiple tenants with access found. Please select default tenant by integer designator:\n",
    "tenant",       "tenants"};

// `method` on the profile's serverurl + `path` with the chosen headers of the
// hub header set, the bearer being the profile's identity token.
std::expected<net::HttpResponse, hub::RequestError> requestWithIdToken(const EnvProfile& profile,
                                                                       const std::string& idToken, std::string method,
                                                                       const std::string& path, hub::HeaderSet headers,
                                                                       std::string body = {}) {
  return hub::Request({.method = std::move(method),
                       .address = profile.Get("serverurl") + path,
                       .headers = headers,
                       .token = idToken,
                       .body = std::move(body)});
}

// Stores the hub token with its expiry, scope and access level and makes the
// environment current; the caller writes the file. Nothing is set when the
// token cannot be stored.
Step<> setHubToken(const LoginContext& login, const HubToken& token, const std::string& scope,
                   const std::string& accessLevel) {
  const EnvProfile& profile = login.profile;
  if (auto stored = login.StoreToken("accesstoken", token.token); !stored) return login.Fail(stored.error());
  profile.SetInt("accesstokenexpiry", token.expiry);
  profile.Set("accesslevel", accessLevel);
  profile.Set("scope", scope);
  profile.MakeCurrent();
  return {};
}

// "<nameLabel><name> [i]" and "<idLabel><id>" for each entry, the hub's
// texts with their control characters escaped for a terminal.
void printEntries(const std::vector<ListEntry>& entries, const ListShape& shape, std::ostream& out, bool terminal) {
  auto shown = [terminal](const std::string& text) { return terminal ? cli::EscapeControls(text) : text; };
  for (size_t i = 0; i < entries.size(); ++i) {
    out << shape.nameLabel << shown(entries[i].name) << " [" << i << "]\n"
        << shape.idLabel << shown(entries[i].id) << '\n';
  }
}

// The one entry, the one named on the command line, or the one the user picks.
Step<size_t> choose(const LoginContext& login, const std::vector<ListEntry>& entries, const ListShape& shape,
                    const std::string& named) {
  if (named.empty()) return ChooseFromList(entries, shape, login.io);
  auto chosen = ChooseNamed(entries, shape, named, login.io.err, login.io.errIsTerminal);
  if (!chosen) return login.Fail(chosen.error());
  return *chosen;
}

struct ChosenAccount {
  model::AccountDetails account;
  bool single = false;  // the user has no other
};

// The user's accounts and the chosen one; nothing is stored.
Step<ChosenAccount> chooseAccount(const LoginContext& login) {
  const EnvProfile& profile = login.profile;
  auto idToken = login.IdToken();
  if (!idToken) return login.Fail(idToken.error());
  auto answer =
      requestWithIdToken(profile, *idToken, "GET", "/api/users/" + hub::PathEscape(profile.Get("userid")) + "/accounts",
                         hub::kAuthorization);
  if (!answer) return std::unexpected(answer.error().Message());
  if (answer->bodyError) login.io.out << "Error reading response body\n";
  // An undecodable answer is not reported on its own: it leaves no accounts.
  std::vector<model::AccountDetails> accounts =
      hub::DecodeJson<std::vector<model::AccountDetails>>(answer->body).value_or(std::vector<model::AccountDetails>{});
  if (accounts.empty()) {
    if (answer->status != 200) return std::unexpected("Error getting account details: " + answer->statusLine);
    return std::unexpected("User does not have access to any accounts. Please contact your Kesu administrator.");
  }
  std::vector<ListEntry> entries;
  for (const auto& account : accounts) entries.push_back({account.Name, account.AccountUUID});
  auto chosen = choose(login, entries, kAccountList, login.options.account);
  if (!chosen) return std::unexpected(chosen.error());
  return ChosenAccount{std::move(accounts[*chosen]), accounts.size() == 1};
}

// Chooses an account and stores its identifier and name (and, with
// `makeCurrent` and a single account, the environment), and writes the file.
Step<> selectAccount(const LoginContext& login, bool makeCurrent) {
  const EnvProfile& profile = login.profile;
  auto account = chooseAccount(login);
  if (!account) return std::unexpected(account.error());
  profile.Set("accountname", account->account.Name);
  profile.Set("accountid", account->account.AccountUUID);
  // Only a single account makes the environment current; a choice among
  // several stores the account alone.
  if (makeCurrent && account->single) profile.MakeCurrent();
  login.Save();
  return {};
}

// Lists the user's tenants in account `accountId` and stores the chosen one
// with its account, makes the environment current and writes the file.
Step<> selectTenant(const LoginContext& login, const std::string& accountId) {
  const EnvProfile& profile = login.profile;
  auto idToken = login.IdToken();
  if (!idToken) return login.Fail(idToken.error());
  auto answer = requestWithIdToken(
      profile, *idToken, "GET",
      "/api/users/" + hub::PathEscape(profile.Get("userid")) + "/tenants?account_id=" + hub::QueryEscape(accountId),
      hub::kAuthorization);
  if (!answer) {
    const bool notFormed = answer.error().kind == hub::RequestError::Kind::NotFormed;
    return std::unexpected(notFormed ? answer.error().Message() : "Error making request to get tenant details");
  }
  if (answer->status == 404) return std::unexpected(std::string(kNoTenants));
  if (answer->bodyError) return std::unexpected("Error reading response body.");
  std::vector<model::TenantDetails> tenants;
  std::string failure;
  if (auto decoded = hub::DecodeJson<std::vector<model::TenantDetails>>(answer->body)) {
    tenants = std::move(*decoded);
  } else {
    failure = "Error unmarshalling tenant details\n";
  }
  if (tenants.empty()) {
    if (answer->status != 200) return std::unexpected(failure + "Error getting tenant details: " + answer->statusLine);
    return std::unexpected(failure + std::string(kNoTenants));
  }
  std::vector<ListEntry> entries;
  for (const auto& tenant : tenants) entries.push_back({tenant.Name, tenant.Id});
  auto chosen = choose(login, entries, kTenantList, login.options.tenant);
  if (!chosen) return std::unexpected(chosen.error());
  const model::TenantDetails& tenant = tenants[*chosen];
  profile.Set("tenantid", tenant.Id);
  profile.Set("tenantname", tenant.Name);
  profile.Set("accountid", tenant.AccountId);
  profile.Set("accountname", tenant.AccountName);
  profile.MakeCurrent();
  login.Save();
  return {};
}

}  // namespace

std::expected<HubToken, ExchangeFailure> ExchangeHubToken(const LoginContext& login, std::string_view scopePath,
                                                          const std::string& scopeId, const std::string& role) {
  using Kind = ExchangeFailure::Kind;
  const EnvProfile& profile = login.profile;
  const std::string server = profile.Get("serverurl");
  const TokenRequest request{"offline_access", server + std::string(scopePath), server, scopeId, role};
  auto idToken = login.IdToken();
  if (!idToken) return std::unexpected(ExchangeFailure{Kind::NoAnswer, login.Fail(idToken.error()).error()});
  auto answer =
      requestWithIdToken(profile, *idToken, "POST", "/api/auth/token",
                         hub::kAuthorization | hub::kCacheControl | hub::kContentType, hub::EncodeJson(request));
  if (!answer) return std::unexpected(ExchangeFailure{Kind::NoAnswer, answer.error().Message()});
  if (answer->status != 200) {
    return std::unexpected(ExchangeFailure{Kind::Refused, "Error getting access token: " + answer->statusLine});
  }
  // A token cut short would only be refused by the hub later.
  if (answer->bodyError) return std::unexpected(ExchangeFailure{Kind::Unusable, "Error reading response body"});
  // The token is the body without the blanks and line breaks around it; a
  // line feed kept at its end would break every later request.
  const size_t first = answer->body.find_first_not_of(" \t\r\n\v\f");
  answer->body = first == std::string::npos
                     ? std::string()
                     : answer->body.substr(first, answer->body.find_last_not_of(" \t\r\n\v\f") - first + 1);
  std::ostringstream why;
  const int64_t expiry = auth::GetTokenExpiry(why, answer->body, login.io.clock.Now());
  if (expiry == 0) return std::unexpected(ExchangeFailure{Kind::Unusable, why.str() + "Error getting token expiry"});
  return HubToken{std::move(answer->body), expiry};
}

Step<> LoginToAccount(const LoginContext& login) {
  const EnvProfile& profile = login.profile;
  // An account named on the command line is looked for every time.
  if (profile.Get("accountid").empty() || login.options.reset || !login.options.account.empty()) {
    if (auto selected = selectAccount(login, false); !selected) return selected;
  }
  auto token = ExchangeHubToken(login, "/account", profile.Get("accountid"), login.options.role);
  if (!token) return std::unexpected(token.error().line);
  if (auto stored = setHubToken(login, *token, "account", login.options.role); !stored) return stored;
  login.Save();
  login.io.out << "\nSuccessfully logged into Kesu Hub API with scope: account, access level: " << login.options.role
               << ", account name: " << cli::ShownOnTerminal(login.io, profile.Get("accountname")) << '\n';
  return {};
}

Step<> LoginToTenant(const LoginContext& login) {
  const EnvProfile& profile = login.profile;
  std::string accountId = profile.Get("accountid");
  if (!login.options.account.empty()) {
    // Named on the command line: stored with the tenant, once that is found too.
    auto account = chooseAccount(login);
    if (!account) return std::unexpected(account.error());
    accountId = account->account.AccountUUID;
  } else if (accountId.empty() || login.options.reset) {
    if (auto selected = selectAccount(login, true); !selected) return selected;
    accountId = profile.Get("accountid");
  }
  if (auto selected = selectTenant(login, accountId); !selected) return selected;

  auto token = ExchangeHubToken(login, "/tenant", profile.Get("tenantid"), login.options.role);
  if (!token) {
    // A refused exchange still keeps the account and tenant chosen above.
    if (token.error().kind == ExchangeFailure::Kind::Refused) login.Save();
    return std::unexpected(token.error().line);
  }
  if (auto stored = setHubToken(login, *token, "tenant", login.options.role); !stored) return stored;
  login.Save();
  login.io.out << "Successfully logged into Kesu Hub API with scope: tenant, access level: " << login.options.role
               << ", account: " << cli::ShownOnTerminal(login.io, profile.Get("accountname"))
               << ", tenant: " << cli::ShownOnTerminal(login.io, profile.Get("tenantname")) << '\n';
  return {};
}

Step<> LoginAsOperator(const LoginContext& login) {
  const EnvProfile& profile = login.profile;
  // Only when the login's own device authorization left no fresh identity token.
  auto authorize = NeedsDeviceAuthorization(login);
  if (!authorize) return login.Fail(authorize.error());
  if (*authorize) {
    if (auto authorized = RunDeviceAuthorization(login); !authorized) return authorized;
  }
  const std::string& kesuid = login.options.kesuid;
  auto token = ExchangeHubToken(login, "/kesuadmin", kesuid, "KesuAdmin");
  if (!token) return std::unexpected(token.error().line);
  const bool account = login.options.scope == Scope::Account;
  const std::string scope = account ? "account" : "tenant";
  if (auto stored = setHubToken(login, *token, scope, "KesuAdmin"); !stored) return stored;
  profile.Set(account ? "accountid" : "tenantid", kesuid);
  login.Save();
  login.io.out << "\nSuccessfully logged into Kesu Hub API with scope: " << scope << " with access level: KesuAdmin\n";
  return {};
}

std::vector<size_t> MatchEntries(const std::vector<ListEntry>& entries, std::string_view named) {
  std::vector<size_t> matches;
  auto collect = [&](auto&& matchesEntry) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (matchesEntry(entries[i])) matches.push_back(i);
    }
    return !matches.empty();
  };
  if (collect([&](const ListEntry& entry) { return entry.id == named; })) return matches;
  if (collect([&](const ListEntry& entry) { return entry.name == named; })) return matches;
  collect([&](const ListEntry& entry) { return util::EqualsIgnoringAsciiCase(entry.name, named); });
  return matches;
}

Step<size_t> ChooseNamed(const std::vector<ListEntry>& entries, const ListShape& shape, std::string_view named,
                         std::ostream& err, bool errIsTerminal) {
  const std::vector<size_t> matches = MatchEntries(entries, named);
  if (matches.size() == 1) return matches.front();
  err << (matches.empty() ? "No " + std::string(shape.noun) + " matches \""
                          : "Several " + std::string(shape.nouns) + " match \"")
      << (errIsTerminal ? cli::EscapeControls(named) : std::string(named)) << "\"; the " << shape.nouns << " are:\n";
  printEntries(entries, shape, err, errIsTerminal);
  return std::unexpected(std::string());
}

Step<size_t> ChooseFromList(const std::vector<ListEntry>& entries, const ListShape& shape, cli::Io& io) {
  if (entries.size() == 1) return 0;
  io.out << shape.heading;
  printEntries(entries, shape, io.out, io.outIsTerminal);
  return ChooseByDesignator(entries.size(), shape.prompt, io.in, io.out);
}

std::optional<size_t> ParseDesignator(std::string_view answer, size_t count) {
  bool negative = false;
  if (!answer.empty() && (answer.front() == '+' || answer.front() == '-')) {
    negative = answer.front() == '-';
    answer.remove_prefix(1);
  }
  // from_chars alone would take a sign of its own ("+-1"); digits only here.
  if (answer.empty() || answer.front() < '0' || answer.front() > '9') return std::nullopt;
  size_t value = 0;
  auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
  if (error != std::errc() || end != answer.data() + answer.size()) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  if (value >= count) return std::nullopt;
  return value;
}

Step<size_t> ChooseByDesignator(size_t count, std::string_view prompt, cli::LineReader& input, std::ostream& out) {
  for (;;) {
    out << prompt << std::flush;
    std::optional<std::string> line = input.ReadLine();
    if (!line) return std::unexpected("No selection made: standard input has ended");
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (auto chosen = ParseDesignator(*line, count)) return *chosen;
    out << *line << "is not a valid selection, please select again\n";
  }
}

}  // namespace kesu::cmd::login
