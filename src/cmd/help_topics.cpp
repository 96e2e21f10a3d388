#include "cmd/help_topics.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "cli/output/help_topic.hpp"

namespace kesu::cmd {

namespace {

constexpr std::string_view kShowLogs = "kesu show logs";

// The commands whose reported failures end with 0 unless KESU_STRICT_EXIT is set.
constexpr std::string_view kStrictExitCommands[] = {
    "kesu login",
    "kesu add account",
    "kesu add aot",
    "kesu add device",
    "kesu add tenant",
    "kesu add user",
    "kesu list accounts",
    "kesu list allaccounts",
    "kesu list containers",
    "kesu list devices",
    "kesu list groups",
    "kesu list images",
    "kesu list repositories",
    "kesu list tenants",
    "kesu list users",
    "kesu remove device",
    "kesu remove group",
    "kesu remove tenant",
    "kesu remove user",
    "kesu set device",
    "kesu show device",
    "kesu show group",
    "kesu show imageconfig",
    "kesu show manifest",
    "kesu show signup",
    "kesu show twin",
    "kesu show user",
    "kesu signup",
    "kesu update device",
    "kesu push",
};

// The commands whose failures end with status 1 whatever the environment.
constexpr std::string_view kFailingWithOne[] = {"kesu build", "kesu push", "kesu run",
                                                "kesu clear", kShowLogs,   "kesu status"};

template <size_t n>
bool contains(const std::string_view (&list)[n], std::string_view path) {
  return std::find(std::begin(list), std::end(list), path) != std::end(list);
}

// `cmd` and every command below it.
template <typename Visit>
void eachCommand(const cli::Command& cmd, const Visit& visit) {
  visit(cmd);
  for (const auto* child : cmd.VisibleChildren()) eachCommand(*child, visit);
}

bool concernsOne(const EnvironmentEntry& entry, const cli::Command& cmd) {
  const std::string path = cmd.CommandPath();
  switch (entry.concerns) {
    case Concerns::Every:
      return true;
    case Concerns::Hub:
      return cmd.run && (cmd.needsLogin || cmd.usesNetwork);
    case Concerns::Login:
      return path == "kesu login";
    case Concerns::Logs:
      return path == kShowLogs;
    case Concerns::StrictExit:
      return contains(kStrictExitCommands, path);
    case Concerns::Output:
      return cmd.flags.Find("output") != nullptr;
  }
  return false;
}

constexpr size_t kWidth = 79;

// `text` filled into lines of at most `width` columns, each after `indent`.
std::string wrapped(std::string_view text, size_t indent, size_t width) {
  std::istringstream words{std::string(text)};
  std::string out, line;
  for (std::string word; words >> word;) {
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

std::string environmentTopic() {
  std::string out = wrapped(
      "Environment variables and configuration keys that change what kesu does. Apart from KESU_OUTPUT and the "
      "key output, none of them changes what a command prints on standard output. \"man kesu-<command>\" lists "
      "the variables that concern a command.",
      0, kWidth);
  for (const bool keys : {false, true}) {
    out += keys ? "\nConfiguration keys (top level of ~/.kesu-cli.yaml, beside the profiles):\n"
                : "\nEnvironment variables:\n";
    for (const auto& entry : EnvironmentEntries()) {
      if (entry.configurationKey != keys) continue;
      out += "\n  " + std::string(entry.name) + "\n" + wrapped(entry.text, 6, kWidth);
    }
  }
  return out;
}

}  // namespace

// One row per topic: `kesu help <name>`.
std::vector<cli::HelpTopic> HelpTopics() {
  return {
      {"environment", "the environment variables and configuration keys", environmentTopic},
      {"output", "the output formats of the list and show commands",
       [] { return std::string(cli::OutputHelpTopic()); }},
  };
}

const std::vector<EnvironmentEntry>& EnvironmentEntries() {
  static const std::vector<EnvironmentEntry> entries = {
      {"HOME", false, Concerns::Every,
       "The home directory: it holds the configuration ~/.kesu-cli.yaml and the image store ~/.kesu/."},
      {"KESU_DEBUG", false, Concerns::Hub,
       "1: every request to the hub writes a line to standard error when it is sent (method, address) and one "
       "when it ends (status line or what went wrong, time taken, bytes sent and received); show logs traces its "
       "broker connection the same way. 2: also the request and answer headers. Secrets (Authorization, cookies, "
       "credential-like headers such as tokens, keys, psk and session, token-like query values in any traced "
       "address, a Location header's included, passwords in addresses) show as [redacted]; bodies are never "
       "traced. Unset, empty or 0: off."},
      {"KESU_STALL_SECONDS", false, Concerns::Hub,
       "A request that receives no byte for this many seconds once connected is given up and reported like any "
       "request without an answer (default 60; 0 waits for ever); so is one whose answer brings fewer than 1024 "
       "bytes in a whole such window once the request has gone out (answer too slow). Bytes are counted on the "
       "connection, so a header arriving slowly is traffic. An upload still sending is not stalled; connecting "
       "keeps its own 30-second limit."},
      {"KESU_MAX_ANSWER_BYTES", false, Concerns::Hub,
       "The largest answer, in bytes after decoding, that is read (default 1 GiB); a larger one, or one whose "
       "Content-Length announces more, is reported as an answer that could not be read."},
      {"KESU_STRICT_EXIT", false, Concerns::StrictExit,
       "1 (anything but empty or 0): a command whose work fails ends with exit status 1, also where it would "
       "otherwise report the failure by its message and end with 0."},
      {"SSL_CERT_FILE", false, Concerns::Hub,
       "A PEM bundle that replaces the system's certificate authorities for HTTPS and for the log broker over "
       "TLS: the way to trust a hub behind a private certificate authority."},
      {"https_proxy, HTTPS_PROXY, http_proxy, ALL_PROXY, all_proxy", false, Concerns::Hub,
       "The proxy for HTTPS, plain HTTP or both, as libcurl reads them (for plain HTTP only the lower-case "
       "http_proxy). The log stream of show logs connects directly."},
      {"NO_PROXY, no_proxy", false, Concerns::Hub, "Hosts reached without the proxy, separated by commas."},
      {"KESU_OUTPUT", false, Concerns::Output,
       "The output format of the commands that print hub answers when -o is not given: json, table, wide, name, "
       "jsonl or custom-columns=HEADER:PATH,... (see kesu help output). It wins over the key output."},
      {"NO_COLOR", false, Concerns::Logs,
       "Set to anything but empty: the fleet view of show logs prints no colours, also on a terminal."},
      {"XDG_CACHE_HOME", false, Concerns::Every,
       "An absolute path: the parent of the cache behind shell completion ($XDG_CACHE_HOME/kesu/, default "
       "~/.cache/kesu/)."},
      {"DISPLAY, WAYLAND_DISPLAY, SSH_CONNECTION, SSH_TTY", false, Concerns::Login,
       "login opens the browser only in a desktop session of its own: DISPLAY or WAYLAND_DISPLAY set and neither "
       "SSH_CONNECTION nor SSH_TTY. Otherwise it shows the address as with --nobrowser (and as a QR code on a "
       "terminal)."},
      {"DBUS_SESSION_BUS_ADDRESS", false, Concerns::Hub,
       "With tokenstorage: keyring, the session bus on which the system keyring (the Secret Service) is asked; "
       "unset, $XDG_RUNTIME_DIR/bus. Without a bus the command fails rather than use the file."},
      {"environmentservice", true, Concerns::Login,
       "The base address of the environment-details service, in place of the built-in one."},
      {"output", true, Concerns::Output,
       "The output format of the commands that print hub answers when neither -o nor KESU_OUTPUT is given, for "
       "example output: table (see kesu help output)."},
      {"logbrokers", true, Concerns::Logs,
       "A mapping from environment name to the NATS address of its log broker (tls://host:port or "
       "nats://host:port), in place of the built-in ones."},
      {"tokenstorage", true, Concerns::Hub,
       "Where login stores the access and identity tokens: file (the default, in ~/.kesu-cli.yaml) or keyring "
       "(the system keyring, one item per environment and token; the file keeps their expiry times). Commands "
       "read the tokens from where the last login put them; kesu status says where that is."},
  };
  return entries;
}

bool Concern(const EnvironmentEntry& entry, const cli::Command& cmd) {
  bool concerned = false;
  eachCommand(cmd, [&](const cli::Command& one) { concerned = concerned || concernsOne(entry, one); });
  return concerned;
}

ExitStatuses ExitStatusesOf(const cli::Command& cmd) {
  ExitStatuses statuses;
  eachCommand(cmd, [&](const cli::Command& one) {
    const std::string path = one.CommandPath();
    if (contains(kFailingWithOne, path)) statuses.failingWithOne.push_back(path);
    statuses.strictExit = statuses.strictExit || contains(kStrictExitCommands, path);
    statuses.signals = statuses.signals || path == kShowLogs;
  });
  return statuses;
}

}  // namespace kesu::cmd
