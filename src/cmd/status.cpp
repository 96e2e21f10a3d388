// `kesu status`: where the user is (environment, account, tenant, role), how
// long the stored login lasts, where its tokens are kept, and, with --check,
// whether the services of the environment answer from here. Offline unless
// asked; never writes the configuration file or the fleet cache; no token
// is shown in any form, --json included. The status is 1 when a checked
// service failed or the access token is not valid, else 0.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "auth/auth.hpp"
#include "cache/fleet_cache.hpp"
#include "cli/terminal.hpp"
#include "cmd/commands.hpp"
#include "cmd/status/checks.hpp"
#include "cmd/status/facts.hpp"
#include "config/config.hpp"
#include "config/tokens.hpp"

namespace kesu::cmd {
namespace {

using Json = nlohmann::ordered_json;
using status::TokenState;

// A name with its identifier, either of which may be missing.
struct Named {
  std::string name;
  std::string id;

  bool Empty() const { return name.empty() && id.empty(); }
  // With both parts the result is "name (id)", with one part just that one, and with neither
  // "none". Each part goes through ShownOnTerminal separately, so the added parentheses are not
  // subject to it.
  std::string Text(const cli::Io& io) const {
    if (Empty()) return "none";
    if (name.empty() || id.empty()) return cli::ShownOnTerminal(io, name.empty() ? id : name);
    return cli::ShownOnTerminal(io, name) + " (" + cli::ShownOnTerminal(io, id) + ")";
  }
  // Null stands for both parts missing. When only one is missing its key stays, with an empty
  // string, so readers find the same two keys in each object.
  Json ToJson() const {
    if (Empty()) return nullptr;
    return Json{{"name", name}, {"id", id}};
  }
};

// newestAge is set exactly when entries is above zero; cacheText dereferences it on the strength
// of that.
struct CacheFacts {
  size_t entries = 0;
  std::optional<int64_t> newestAge;  // seconds
};

// One snapshot, filled by gather and rendered by either printText or factsJson, so both forms
// report the same state. It holds the tokens' states but not their text, which keeps them out of
// the output.
struct Facts {
  std::string environment;
  std::string serverUrl;
  Named account;
  bool accountScope = false;
  Named tenant;
  std::string accessLevel;
  TokenState access;
  TokenState identity;
  config::TokenStorage storage = config::TokenStorage::File;
  // Where a login made now would put the tokens; the same as storage when the setting is not
  // usable.
  config::TokenStorage nextLogin = config::TokenStorage::File;
  std::string storageProblem;        // why `tokenstorage` is not usable
  std::optional<unsigned> fileMode;  // of the configuration file, when it exists
  Named device;
  CacheFacts cache;
};

// The mask drops the file type and keeps the permission and special bits: a regular file's 0100600
// becomes 0600. An empty path or a failed stat gives no value.
std::optional<unsigned> fileMode(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<unsigned>(info.st_mode & 07777);
}

// Every entry of the fleet cache of the current environment and tenant.
CacheFacts cacheFacts(std::chrono::system_clock::time_point now) {
  CacheFacts facts;
  auto cache = cache::FleetCache::ForCurrentProfile();
  if (!cache) return facts;
  std::optional<std::chrono::system_clock::time_point> newest;
  // Counting and dating happen together, so newest has a value as soon as one entry is counted. A
  // set that is not cached is skipped.
  auto count = [&](const std::optional<cache::Entry>& entry) {
    if (!entry) return;
    ++facts.entries;
    newest = newest ? std::max(*newest, entry->fetched) : entry->fetched;
  };
  for (cache::Set set : {cache::Set::Devices, cache::Set::Groups}) count(cache->Read(set));
  const auto repositories = cache->Read(cache::Set::Repositories);
  count(repositories);
  if (repositories) {
    // Tags are cached per repository, so the repository list is the only way to reach them here.
    // Devices, a list of two repositories and tags for one of them make three entries.
    for (const auto& repository : repositories->items) count(cache->Read(cache::Set::Tags, repository.value));
  }
  // The cast cuts fractions off: 90.9 seconds are reported as 90.
  if (newest) facts.newestAge = std::chrono::duration_cast<std::chrono::seconds>(now - *newest).count();
  return facts;
}

// Both times come from the caller, so token states and cache age are judged against the caller's
// reading of the clock.
Facts gather(int64_t now, std::chrono::system_clock::time_point clockNow) {
  Facts facts;
  facts.environment = config::CurrentEnv();
  const std::string& env = facts.environment;
  facts.serverUrl = config::Profile("serverurl");
  facts.account = {config::Profile("accountname"), config::Profile("accountid")};
  facts.accountScope = config::Profile("scope") == "account";
  facts.tenant = {config::Profile("tenantname"), config::Profile("tenantid")};
  facts.accessLevel = config::Profile("accesslevel");
  facts.storage = config::TokenStorageOf(env);
  auto wanted = config::WantedTokenStorage();
  // An unusable setting falls back to the present storage and leaves its error for the report, so
  // the command goes on instead of failing.
  facts.nextLogin = wanted.value_or(facts.storage);
  if (!wanted) facts.storageProblem = wanted.error();
  // Offline: a token in the keyring is taken to be there; one in the file must be.
  const bool inKeyring = facts.storage == config::TokenStorage::Keyring;
  // A keyring token is assumed without asking the keyring. For file storage an empty value counts
  // as no token, even if an expiry is still recorded.
  auto kept = [&](const char* key) { return inKeyring || !config::GetEnvString(env, key).empty(); };
  facts.access = status::StateOf(config::ProfileInt("accesstokenexpiry"), kept("accesstoken"), now);
  facts.identity = status::StateOf(config::ProfileInt("idtokenexpiry"), kept("idtoken"), now);
  facts.fileMode = fileMode(config::ConfigPath());
  facts.device = {config::Profile("devicename"), config::Profile("deviceid")};
  facts.cache = cacheFacts(clockNow);
  return facts;
}

// "0600".
std::string modeText(unsigned mode) {
  // Callers pass a mode masked to 07777, which is at most four octal digits, so eight bytes hold
  // it with its terminator.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

std::string storageText(const Facts& facts, const cli::Io& io) {
  std::string text;
  if (facts.storage == config::TokenStorage::Keyring) {
    text = "the system keyring";
  } else if (facts.fileMode) {
    text = "~/.kesu-cli.yaml (mode " + modeText(*facts.fileMode) + ")";
    // 044 is the read bit for group and for others: 0640 & 044 is 040 and adds the remark, while
    // 0600 gives zero.
    if ((*facts.fileMode & 044) != 0) text += ", readable by other users";
  } else {
    text = "~/.kesu-cli.yaml (not created yet)";
  }
  if (!facts.storageProblem.empty()) text += "; " + cli::ShownOnTerminal(io, facts.storageProblem);
  // Mentioned only when the next login would move the tokens.
  if (facts.nextLogin != facts.storage) {
    text += facts.nextLogin == config::TokenStorage::Keyring ? "; the next login stores them in the system keyring"
                                                             : "; the next login stores them in ~/.kesu-cli.yaml";
  }
  return text;
}

std::string cacheText(const CacheFacts& cache) {
  // This return must stay ahead of the dereference below, since an empty cache has no newest age.
  if (cache.entries == 0) return "empty";
  return std::to_string(cache.entries) + (cache.entries == 1 ? " entry" : " entries") + ", newest " +
         status::Duration(*cache.newestAge) + " old";
}

void printText(const cli::Io& io, const Facts& facts, int64_t now) {
  std::ostream& out = io.out;
  if (facts.environment.empty()) {
    out << "Environment: none: run kesu login\n";
  } else {
    out << "Environment: " << cli::ShownOnTerminal(io, facts.environment);
    if (!facts.serverUrl.empty()) out << " (" << cli::ShownOnTerminal(io, facts.serverUrl) << ")";
    out << "\n";
  }
  out << "Account: " << facts.account.Text(io) << "\n";
  // An account scope has no single tenant to show, so its line replaces the tenant's. factsJson
  // makes the same choice with a null tenant.
  if (facts.accountScope) {
    out << "Scope: account\n";
  } else {
    out << "Tenant: " << facts.tenant.Text(io) << "\n";
  }
  out << "Access level: " << (facts.accessLevel.empty() ? "none" : cli::ShownOnTerminal(io, facts.accessLevel)) << "\n"
      << "Access token: " << status::Describe(facts.access, now) << "\n"
      << "Identity token: " << status::Describe(facts.identity, now) << "\n"
      << "Tokens stored in: " << storageText(facts, io) << "\n"
      << "Default device: " << facts.device.Text(io) << "\n"
      << "Completion cache: " << cacheText(facts.cache) << "\n";
}

// secondsLeft is a plain difference and goes negative after expiry: an expiry of 1000 seen at 1060
// gives -60.
Json tokenJson(const TokenState& state, int64_t now) {
  switch (state.kind) {
    case TokenState::Kind::Valid:
      return {{"state", "valid"}, {"expires", status::Rfc3339(state.expiry)}, {"secondsLeft", state.expiry - now}};
    case TokenState::Kind::Expired:
      return {{"state", "expired"}, {"expires", status::Rfc3339(state.expiry)}, {"secondsLeft", state.expiry - now}};
    case TokenState::Kind::None:
      // Leaves the switch for the final return, so a missing token has neither expires nor
      // secondsLeft.
      break;
  }
  return {{"state", "none"}};
}

const char* storageName(config::TokenStorage storage) {
  return storage == config::TokenStorage::Keyring ? "keyring" : "file";
}

// Json is the ordered variant, which keeps keys in the order they are inserted; moving an
// assignment here moves the key in the output.
Json factsJson(const Facts& facts, int64_t now) {
  Json json;
  json["environment"] = facts.environment.empty() ? Json(nullptr) : Json(facts.environment);
  json["serverUrl"] = facts.serverUrl;
  json["account"] = facts.account.ToJson();
  json["scope"] = facts.accountScope ? "account" : "tenant";
  json["tenant"] = facts.accountScope ? Json(nullptr) : facts.tenant.ToJson();
  json["accessLevel"] = facts.accessLevel;
  json["accessToken"] = tokenJson(facts.access, now);
  json["identityToken"] = tokenJson(facts.identity, now);
  Json storage{{"location", storageName(facts.storage)}, {"nextLogin", storageName(facts.nextLogin)}};
  if (!facts.storageProblem.empty()) storage["problem"] = facts.storageProblem;
  // Path and mode describe the configuration file, so they are left out when the tokens are in the
  // keyring.
  if (facts.storage == config::TokenStorage::File) {
    storage["path"] = config::ConfigPath();
    if (facts.fileMode) storage["mode"] = modeText(*facts.fileMode);
  }
  json["tokenStorage"] = storage;
  json["defaultDevice"] = facts.device.ToJson();
  Json cache{{"entries", facts.cache.entries}};
  if (facts.cache.newestAge) cache["newestAgeSeconds"] = *facts.cache.newestAge;
  json["completionCache"] = cache;
  return json;
}

// The keys depend on the outcome: milliseconds for a service that was reached, error for a
// failure, reason for a check that was not made.
Json checksJson(const std::vector<status::CheckResult>& results) {
  Json checks = Json::array();
  for (const auto& result : results) {
    Json check{{"service", result.service}};
    switch (result.outcome) {
      case status::CheckResult::Outcome::Reached:
        check["result"] = "reached";
        check["milliseconds"] = result.took.count();
        break;
      case status::CheckResult::Outcome::Failed:
        check["result"] = "failed";
        check["error"] = result.why;
        break;
      case status::CheckResult::Outcome::NotChecked:
        check["result"] = "not checked";
        check["reason"] = result.why;
        break;
    }
    checks.push_back(std::move(check));
  }
  return checks;
}

int runStatus(cli::Command& cmd, const cli::Args&) {
  cli::Io& io = cmd.Io();
  const auto clockNow = io.clock.Now();
  const int64_t now = cli::NowSeconds(io.clock);
  const Facts facts = gather(now, clockNow);
  // Decided by the login check, separately from the token state in the facts. It sets the exit
  // status and is also passed to the checks.
  const bool accessValid = !auth::LoginRequired(clockNow);
  const bool json = cmd.flags.GetBool("json");

  std::vector<status::CheckResult> checks;
  if (cmd.flags.GetBool("check")) {
    // The facts are printed and flushed before the checks start, so the user can read them while
    // the services are being asked. JSON has to wait, because the results belong inside the same
    // object.
    if (!json) printText(io, facts, now);
    io.out.flush();
    checks = status::RunChecks(accessValid);
    if (!json) {
      for (const auto& check : checks) io.out << status::LineOf(check) << "\n";
    }
  } else if (!json) {
    printText(io, facts, now);
  }
  if (json) {
    Json all = factsJson(facts, now);
    if (cmd.flags.GetBool("check")) all["checks"] = checksJson(checks);
    // With the default handler, dump throws on text that is not valid UTF-8. The replace handler
    // substitutes the replacement character, so an odd name in the configuration cannot end the
    // command.
    io.out << all.dump(4, ' ', false, Json::error_handler_t::replace) << "\n";
  }
  // Without --check the list is empty and this is false, leaving the access token alone to decide
  // the status. A service that was not checked does not count as failed.
  const bool failed = std::any_of(checks.begin(), checks.end(), [](const status::CheckResult& check) {
    return check.outcome == status::CheckResult::Outcome::Failed;
  });
  return failed || !accessValid ? 1 : 0;
}

}  // namespace

CommandPtr newStatusCommand() {
  auto cmd = std::make_unique<cli::Command>("status", "Show the environment, account and login in use");
  cmd->longHelp =
      "Shows the current environment, account, tenant and access level, how long the access and identity tokens "
      "last, where the tokens are stored, the default device and the completion cache. Nothing is sent unless "
      "--check is given; then the hub, the identity provider and the log broker are each asked once.\n\n"
      "The exit status is 1 when a checked service fails or the access token is not valid, else 0.";
  cmd->flags.Bool("check", 0, false, "Also ask the hub, the identity provider and the log broker once");
  cmd->flags.Bool("json", 0, false, "Print the facts as one JSON object (times in RFC 3339 and seconds left)");
  cmd->argCheck = cli::NoArgs();
  cmd->completeArgs = cli::CompleteNothing();
  // No login requirement is set here, because the command has to be able to report that there is
  // no login.
  cmd->run = runStatus;
  return cmd;
}

}  // namespace kesu::cmd
