// `kesu completion` and its scripts, run in the real shells. Each script is
// loaded into bash, zsh or fish with `kesu` on PATH, and the shell's own way
// of completing shows what a user pressing TAB would be offered:
//   bash: the registered function called with COMP_WORDS set as bash sets them;
//   fish: `complete -C <line>`;
//   zsh:  an interactive zsh in a pseudo-terminal (zpty) given the line and a
//         TAB, with compadd wrapped to print what the completion system adds.
//   bash on a terminal: an interactive bash in a pseudo-terminal, keys typed
//         (TAB among them) and the line read back as readline holds it.
// Some cases put a stand-in `kesu` on PATH that records the words it was
// asked about and answers a fixed reply, to pin the scripts' side of the
// exchange (quoting, empty words, escaping) independently of the command tree.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_hub.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace kesu::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

const Words kShellNames = {"bash", "zsh", "fish", "powershell"};

// Records its arguments, one per line, and prints the prepared answer.
constexpr const char* kStandIn = R"(#!/bin/sh
for word in "$@"; do printf '%s\n' "$word"; done > "$HOME/request"
cat "$HOME/answer"
)";

// Calls the bash completion function the way bash does: $1 the script, $2 the
// line up to the cursor, then the words as bash splits them (last = current).
constexpr const char* kBashDriver = R"(
source "$1"
compopt() { printf 'compopt %s\n' "$*"; }
COMP_LINE=$2 COMP_POINT=${#2} COMP_WORDS=("${@:3}") COMP_CWORD=$(($# - 3))
__kesu_complete
for reply in "${COMPREPLY[@]}"; do printf 'reply<%s>\n' "$reply"; done
)";

// Set-up for the zsh in the pseudo-terminal, loading the script named by KESU_TEST_SCRIPT.
constexpr const char* kZshInner = R"(
PS1='' RPS1=''
autoload -Uz compinit && compinit -u -d "$KESU_TEST_ZCOMPDUMP"
source "$KESU_TEST_SCRIPT"
compadd() {
    if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi
    local -a hits
    local d=${@[(i)-d]}
    (( d < $# )) && print -rl -- "display<"${^${(P)${@[d+1]}}}">"
    builtin compadd -A hits "$@"
    print -rl -- "match<"${^hits}">"
    builtin compadd "$@"
}
__kesu_test_done() { print -r -- "@@completed@@"; }
comppostfuncs=(__kesu_test_done)
)";

// Types the line ($2) and a TAB into an interactive zsh set up by $1.
constexpr const char* kZshOuter = R"(
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "source ${(q)1}"
zpty -w -n shell "$2"$'\t'
zpty -r shell out '*@@completed@@*'
print -r -- "$out"
zpty -d shell
)";

std::optional<fs::path> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The captures of `pattern`'s first group, in order.
Words captures(const std::string& text, const std::string& pattern) {
  Words found;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// Where zsh keeps the dump of its completion functions: building it takes
// seconds, so the tests share one.
const TempDir& zshCache() {
  static const TempDir cache("kesu-zsh-cache-");
  return cache;
}

// What the user is offered for one line.
struct Offer {
  Words values;
  Words descriptions;     // zsh and fish only
  bool fileNames = true;  // bash: whether the file-name fall-back stays on
  bool noSpace = false;   // bash: no space goes after the value
};

class CompletionScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(realBin_);
    fs::create_symlink(KESU_BINARY, realBin_ / "kesu");
    fs::create_directories(standInBin_);
    writeFile(standInBin_ / "kesu", kStandIn);
    fs::permissions(standInBin_ / "kesu", fs::perms::owner_all);
    // Files for the file-name fall-back, in the shells' working directory.
    writeFile(home_.Path() / "definition.yaml", "");
    writeFile(home_.Path() / "def file.yaml", "");
  }

  // Writes `kesu completion <shell>` into the home directory; its path.
  fs::path script(const std::string& shell) {
    RunResult result = RunKesu({.args = {"completion", shell}, .home = home_.Path()});
    EXPECT_EQ(result.status, 0) << result.err;
    fs::path path = home_.Path() / ("kesu." + shell);
    writeFile(path, result.out);
    return path;
  }

  RunResult runShell(const std::string& shell, const Words& args, EnvList env = {}) {
    std::optional<fs::path> binary = findOnPath(shell);
    if (!binary) {
      ADD_FAILURE() << shell << " is not installed";
      return {};
    }
    const char* inherited = std::getenv("PATH");
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    env.emplace_back("PATH",
                     (standIn_ ? standInBin_ : realBin_).string() + ":" + (inherited ? inherited : "/usr/bin:/bin"));
    RunResult result = RunKesu({.args = args, .home = home_.Path(), .env = env, .binary = *binary});
    EXPECT_EQ(result.status, 0) << shell << " failed:\n" << result.out << result.err;
    return result;
  }

  // `words` as bash splits them; the line is the words joined, unless given.
  Offer bash(const Words& words, std::string line = "") {
    if (line.empty()) {
      for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
    }
    Words args = {"-c", kBashDriver, "bash", script("bash").string(), line};
    args.insert(args.end(), words.begin(), words.end());
    RunResult result = runShell("bash", args);
    return {captures(result.out, "reply<([^\n]*)>\n"),
            {},
            result.out.find("compopt +o default") == std::string::npos,
            result.out.find("compopt -o nospace") != std::string::npos};
  }

  Offer fish(const std::string& line) {
    RunResult result =
        runShell("fish", {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]", script("fish").string(), line});
    Offer offer;
    for (const auto& entry : Lines(result.out)) {
      size_t tab = entry.find('\t');
      offer.values.push_back(entry.substr(0, tab));
      if (tab != std::string::npos) offer.descriptions.push_back(entry.substr(tab + 1));
    }
    return offer;
  }

  Offer zsh(const std::string& line) {
    fs::path inner = home_.Path() / "inner.zsh";
    writeFile(inner, kZshInner);
    RunResult result = runShell("zsh", {"-f", "-c", kZshOuter, "zsh", inner.string(), line},
                                {{"KESU_TEST_SCRIPT", script("zsh").string()},
                                 {"KESU_TEST_ZCOMPDUMP", (zshCache().Path() / "zcompdump").string()}});
    return {captures(result.out, "match<([^>\r\n]*)>"), captures(result.out, "display<([^>\r\n]*)>")};
  }

  // Makes the stand-in answer `reply` from now on.
  void answerWith(const std::string& reply) {
    standIn_ = true;
    writeFile(home_.Path() / "answer", reply);
  }
  Words request() const {
    std::ifstream in(home_.Path() / "request");
    std::stringstream text;
    text << in.rdbuf();
    return Lines(text.str());
  }

  TempHome home_;
  EnvList extraEnv_;  // for every shell run
  fs::path realBin_ = home_.Path() / "bin";
  fs::path standInBin_ = home_.Path() / "stand-in";
  bool standIn_ = false;
};

TEST(CompletionCommand, WritesAScriptOnlyForTheFourExactShellNames) {
  TempDir home("kesu-home-");
  struct Case {
    Words args;
    std::string firstLine;  // "" = nothing written
  };
  const Case cases[] = {
      {{"completion", "bash"}, "# bash completion for kesu                               -*- shell-script -*-"},
      {{"completion", "zsh"}, "#compdef kesu"},
      {{"completion", "fish"}, "# fish completion for kesu"},
      {{"completion", "powershell"}, "# powershell completion for kesu"},
      {{"completion", "fish", "extra", "words"}, "# fish completion for kesu"},
      {{"completion", "Bash"}, ""},
      {{"completion", "PowerShell"}, ""},
      {{"completion", "tcsh"}, ""},
      {{"completion", ""}, ""},
  };
  for (const auto& c : cases) {
    RunResult result = RunKesu({.args = c.args, .home = home.Path()});
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    if (c.firstLine.empty()) {
      EXPECT_EQ(result.out, "");
    } else {
      ASSERT_FALSE(Lines(result.out).empty());
      EXPECT_EQ(Lines(result.out).front(), c.firstLine);
      EXPECT_THAT(result.out, Not(HasSubstr("@PROG@")));
      EXPECT_EQ(result.out.back(), '\n');
    }
  }
  EXPECT_FALSE(fs::exists(home.Path() / ".kesu-cli.yaml"));
}

TEST(CompletionCommand, WithoutAShellNamePrintsUsageAndFails) {
  RunResult result = RunKesu({.args = {"completion"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("Usage:\n  kesu completion [bash|zsh|fish|powershell]\n"));
}

TEST(CompletionCommand, ZshAndFishAskWithDescriptionsPowerShellWithout) {
  TempDir home("kesu-home-");
  auto scriptFor = [&](const std::string& shell) {
    return RunKesu({.args = {"completion", shell}, .home = home.Path()}).out;
  };
  EXPECT_THAT(scriptFor("zsh"), HasSubstr("command kesu __complete \""));
  EXPECT_THAT(scriptFor("zsh"), HasSubstr("_describe"));
  EXPECT_THAT(scriptFor("fish"), HasSubstr("command kesu __complete $words"));
  std::string powershell = scriptFor("powershell");
  EXPECT_THAT(powershell, HasSubstr("Register-ArgumentCompleter -Native -CommandName 'kesu'"));
  EXPECT_THAT(powershell, HasSubstr("& $Program __completeNoDesc @Request"));
  EXPECT_THAT(powershell, Not(HasSubstr("__complete ")));
  EXPECT_THAT(powershell, Not(HasSubstr("Invoke-Expression")));
}

// The answers behind every script: candidates, then the directive.
TEST(CompletionRequest, AnswersCandidatesThenTheDirective) {
  struct Case {
    Words args;
    std::string out;
  };
  const Case cases[] = {
      {{"__complete", "sh"}, "show\tShow resource details\n:4\n"},
      {{"__completeNoDesc", "sh"}, "show\n:4\n"},
      {{"__complete", "completion", ""}, "bash\nzsh\nfish\npowershell\n:4\n"},
      {{"__complete", "build", "--f"}, "--filename\timage definition file\n:4\n"},
      // A definition file, given apart or after '=': the extensions, for the
      // shell to offer such files and folders.
      {{"__complete", "build", "--filename", ""}, "yaml\nyml\njson\n:8\n"},
      {{"__complete", "build", "-f", "bl"}, "yaml\nyml\njson\n:8\n"},
      {{"__complete", "build", "--filename=bl"}, "yaml\nyml\njson\n:8\n"},
      {{"__complete", "build", "--filename=bl", ""}, ":4\n"},
      // A list of identifiers may be any file: the shell offers its own.
      {{"__complete", "rollout", "start", "--devices", ""}, ":0\n"},
      {{"__complete", "rollout", "start", "--waves", ""}, ":4\n"},
  };
  for (const auto& c : cases) {
    RunResult result = RunKesu({.args = c.args});
    EXPECT_EQ(result.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(CompletionScripts, BashOffersCommandsShellNamesFlagsAndFilesForFlagValues) {
  struct Case {
    Words words;  // as bash splits the line; the last is the current word
    Words offered;
    bool fileNames;
  };
  const Case cases[] = {
      {{"kesu", "sh"}, {"show"}, false},
      {{"kesu", "completion", ""}, kShellNames, false},
      {{"kesu", "build", "--f"}, {"--filename"}, false},
      {{"kesu", "show", "d"}, {"device"}, false},
      {{"kesu", "help", "\"show\"", "d"}, {"device"}, false},
      {{"kesu", "\"sh"}, {"show"}, false},  // inside an opened quote
      {{"kesu", "zz"}, {}, false},
      {{"kesu", "list", "devices", "--page_size", ""}, {}, false},
      // bash splits "--filename=bl" at the '=' into three words.
      {{"kesu", "build", "--filename", "=", "bl"}, {}, false},
  };
  for (const auto& c : cases) {
    std::string line;
    for (size_t i = 0; i < c.words.size(); ++i) {
      bool touching = c.words[i] == "=" || (i > 0 && c.words[i - 1] == "=");
      line += (i == 0 || touching ? "" : " ") + c.words[i];
    }
    SCOPED_TRACE(line);
    Offer offer = bash(c.words, line);
    EXPECT_THAT(offer.values, ElementsAreArray(c.offered));
    EXPECT_EQ(offer.fileNames, c.fileNames);
  }
}

TEST_F(CompletionScripts, DefinitionFilesAreTheYamlAndJsonFilesAndFolders) {
  writeFile(home_.Path() / "notes.txt", "");
  writeFile(home_.Path() / "device.JSON", "");
  writeFile(home_.Path() / "device.json", "");
  fs::create_directories(home_.Path() / "defs");
  // bash: the files and folders as they are; bash escapes what it inserts.
  Offer offer = bash({"kesu", "build", "-f", "de"});
  EXPECT_THAT(offer.values, UnorderedElementsAre("def file.yaml", "definition.yaml", "device.json", "defs"));
  EXPECT_FALSE(offer.fileNames);
  offer = bash({"kesu", "build", "--filename", "=", "de"}, "kesu build --filename=de");
  EXPECT_THAT(offer.values, UnorderedElementsAre("def file.yaml", "definition.yaml", "device.json", "defs"));

  EXPECT_THAT(zsh("kesu push -a de").values,
              UnorderedElementsAre("def\\ file.yaml", "definition.yaml", "device.json", "defs"));
  EXPECT_THAT(fish("kesu add device -f de").values,
              UnorderedElementsAre("def file.yaml", "definition.yaml", "device.json", "defs/"));
  EXPECT_THAT(fish("kesu build --filename=de").values,
              UnorderedElementsAre("--filename=def file.yaml", "--filename=definition.yaml", "--filename=device.json",
                                   "--filename=defs/"));
}

TEST_F(CompletionScripts, BashSendsWordsUnquotedAndJoinedAndEscapesWhatItOffers) {
  answerWith("pump one\tA pump\nimg:1.0\n:4\n");
  // kesu show device "blue pump" x --name=a:b img:1<TAB>
  Offer offer = bash({"kesu", "show", "device", "\"blue pump\"", "x", "--name", "=", "a", ":", "b", "img", ":", "1"},
                     "kesu show device \"blue pump\" x --name=a:b img:1");
  EXPECT_THAT(request(), ElementsAre("__complete", "show", "device", "blue pump", "x", "--name=a:b", "img:1"));
  // Bash replaces only the "1" after the colon; "pump one" does not fit there.
  EXPECT_THAT(offer.values, ElementsAre("1.0"));
  EXPECT_FALSE(offer.fileNames);

  answerWith("pump one\tA pump\n:0\n");
  offer = bash({"kesu", "show", "device", ""});
  EXPECT_THAT(request(), ElementsAre("__complete", "show", "device", ""));
  EXPECT_THAT(offer.values, ElementsAre("pump\\ one"));
  EXPECT_TRUE(offer.fileNames);

  offer = bash({"kesu", "show", "device", "'pu"});
  EXPECT_THAT(request(), ElementsAre("__complete", "show", "device", "pu"));
  EXPECT_THAT(offer.values, ElementsAre("pump one"));

  // An answer without a directive (a failing program) offers nothing of its own.
  answerWith("garbage\n");
  offer = bash({"kesu", "show", ""});
  EXPECT_THAT(offer.values, IsEmpty());
  EXPECT_TRUE(offer.fileNames);
}

TEST_F(CompletionScripts, FishOffersCandidatesWithDescriptionsAndFilesWhenAllowed) {
  struct Case {
    std::string line;
    Words offered;
    Words descriptions;
  };
  const Case cases[] = {
      {"kesu sh", {"show"}, {"Show resource details"}},
      {"kesu completion ", {"bash", "fish", "powershell", "zsh"}, {}},  // fish sorts them
      {"kesu build --f", {"--filename"}, {"image definition file"}},
      {"kesu \"sh", {"show"}, {"Show resource details"}},
      {"kesu zz", {}, {}},
      // fish shows the values as they are and escapes them when it inserts one.
      {"kesu build --filename d", {"def file.yaml", "definition.yaml"}, {}},
      {"kesu build --filename=d", {"--filename=def file.yaml", "--filename=definition.yaml"}, {}},
      {"kesu build d", {}, {}},  // build takes no arguments: no file names either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Offer offer = fish(c.line);
    EXPECT_THAT(offer.values, ElementsAreArray(c.offered));
    if (!c.descriptions.empty()) {
      EXPECT_THAT(offer.descriptions, ElementsAreArray(c.descriptions));
    }
  }
}

TEST_F(CompletionScripts, FishSendsTheCurrentWordEvenWhenEmpty) {
  answerWith("pump one\tA pump\n:4\n");
  Offer offer = fish("kesu show device 'blue pump' ");
  EXPECT_THAT(request(), ElementsAre("__complete", "show", "device", "blue pump", ""));
  EXPECT_THAT(offer.values, ElementsAre("pump one"));
  EXPECT_THAT(offer.descriptions, ElementsAre("A pump"));
}

TEST_F(CompletionScripts, ZshOffersCandidatesWithDescriptionsAndFilesWhenAllowed) {
  struct Case {
    std::string line;
    Words offered;
    std::string description;  // one display line must contain it
  };
  const Case cases[] = {
      {"kesu sh", {"show"}, "show  -- Show resource details"},
      {"kesu completion ", kShellNames, ""},
      {"kesu build --f", {"--filename"}, "--filename  -- image definition file"},
      {"kesu build --filename d", {"def\\ file.yaml", "definition.yaml"}, ""},
      {"kesu build --filename=defi", {"definition.yaml"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Offer offer = zsh(c.line);
    EXPECT_THAT(offer.values, ElementsAreArray(c.offered));
    if (!c.description.empty()) {
      EXPECT_THAT(offer.descriptions, ::testing::Contains(c.description));
    }
  }
}

TEST_F(CompletionScripts, ZshSendsWordsUnquotedAndOffersNoFilesWhenForbidden) {
  answerWith("a:b\tcolon inside\n:4\n");
  Offer offer = zsh("kesu show device 'blue pump' ");
  EXPECT_THAT(request(), ElementsAre("__complete", "show", "device", "blue pump", ""));
  EXPECT_THAT(offer.values, ElementsAre("a:b"));
  EXPECT_THAT(offer.descriptions, ElementsAre("a:b  -- colon inside"));

  answerWith(":4\n");
  EXPECT_THAT(zsh("kesu x d").values, IsEmpty());
  answerWith(":0\n");
  EXPECT_THAT(zsh("kesu x d").values, ElementsAre("def\\ file.yaml", "definition.yaml"));
}

// An interactive bash in a pseudo-terminal, as a user has it. `setup` runs
// first; then `typed` goes in as keys and a key bound with `bind -x` prints
// the line readline holds. Returns that line; nullopt if bash did not get
// there in time (`transcript` then holds what the terminal showed).
std::optional<std::string> bashLineAfter(const fs::path& bash, const std::string& setup, const std::string& typed,
                                         const EnvList& env, std::string& transcript) {
  const int parent = posix_openpt(O_RDWR | O_NOCTTY);
  if (parent < 0 || grantpt(parent) != 0 || unlockpt(parent) != 0) return std::nullopt;
  const std::string childName = ptsname(parent);
  std::vector<std::string> envTexts;
  for (const auto& [name, value] : env) envTexts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envTexts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = bash.string();
  std::vector<std::string> argvTexts = {"bash", "--norc", "--noprofile", "-i"};
  std::vector<char*> argv;
  for (auto& text : argvTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int child = open(childName.c_str(), O_RDWR);
    if (child < 0) _exit(127);
    for (int fd : {0, 1, 2}) dup2(child, fd);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    close(parent);
    return std::nullopt;
  }
  // Reads until `mark` has shown after `from`, or the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto readUntil = [&](const std::string& mark, size_t from) -> std::optional<size_t> {
    while (true) {
      if (auto at = transcript.find(mark, from); at != std::string::npos) return at;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{parent, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(parent, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      transcript.append(buffer, static_cast<size_t>(n));
    }
  };
  auto send = [&](const std::string& keys) {
    return write(parent, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  };
  std::optional<std::string> line;
  // The marks are split in what is typed, so that the terminal's echo of the
  // keys never looks like them.
  if (send(setup + "\nbind -x '\"\\C-t\": printf \"@@%s%s@@\\n\" \"[\" \"$READLINE_LINE\"'\necho @@rea''dy@@\n")) {
    if (auto ready = readUntil("@@ready@@", 0); ready && send(typed + "\x14")) {
      if (auto begin = readUntil("@@[", *ready); begin) {
        if (auto end = readUntil("@@", *begin + 3); end) line = transcript.substr(*begin + 3, *end - *begin - 3);
      }
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(parent);
  return line;
}

// The real program against the fake hub: values of the fleet, from the hub
// on the first TAB and from the cache after it.
class FleetCompletionScripts : public CompletionScripts {
 protected:
  void SetUp() override {
    CompletionScripts::SetUp();
    LoggedInProfile profile;
    profile.serverUrl = hub_.Url();
    home_.WriteLoggedIn(profile);
    extraEnv_ = {{"SSL_CERT_FILE", hub_.CaFile().string()}};
    hub_.On("GET", "/api/devices",
            Reply{200,
                  R"([{"DeviceUUID":"d-0001","DeviceName":"pump one"},{"DeviceUUID":"d-0002","DeviceName":"valve"}])"});
    hub_.On("GET", "/api/registries/repositories", Reply{200, R"(["app","web"])"});
  }

  // The line after typing `typed` into bash on a terminal with the script
  // loaded, after bash-completion's own when `withBashCompletion`.
  std::string typedInBash(const std::string& typed, bool withBashCompletion) {
    std::optional<fs::path> bash = findOnPath("bash");
    if (!bash) {
      ADD_FAILURE() << "bash is not installed";
      return "";
    }
    const fs::path bashCompletion = "/usr/share/bash-completion/bash_completion";
    if (withBashCompletion && !fs::exists(bashCompletion)) {
      ADD_FAILURE() << bashCompletion << " is missing (package bash-completion)";
      return "";
    }
    const char* inherited = std::getenv("PATH");
    EnvList env = {{"HOME", home_.Path().string()},
                   {"PATH", realBin_.string() + ":" + (inherited ? inherited : "/usr/bin:/bin")},
                   {"TERM", "dumb"},
                   {"INPUTRC", "/dev/null"},
                   {"HISTFILE", "/dev/null"},
                   {"PS1", "$ "}};
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.emplace_back(name, value);
    }
    std::string setup = "cd " + home_.Path().string() + "\n";
    if (withBashCompletion) setup += "source " + bashCompletion.string() + "\n";
    setup += "source " + script("bash").string();
    std::string transcript;
    std::optional<std::string> line = bashLineAfter(*bash, setup, typed, env, transcript);
    if (!line) {
      ADD_FAILURE() << "bash did not show its line; the terminal showed:\n" << transcript;
      return "";
    }
    return *line;
  }

  FakeHub hub_;
};

TEST_F(FleetCompletionScripts, DeviceIdsWithTheirNamesInEveryShellAndTheCacheAnswersTheNextTab) {
  EXPECT_THAT(bash({"kesu", "show", "device", ""}).values, ElementsAre("d-0001", "d-0002"));
  const size_t afterFirst = hub_.Requests().size();
  EXPECT_GT(afterFirst, 0u);

  Offer offer = fish("kesu show twin d-");
  EXPECT_THAT(offer.values, ElementsAre("d-0001", "d-0002"));
  EXPECT_THAT(offer.descriptions, ElementsAre("pump one", "valve"));
  offer = zsh("kesu list containers d-");
  EXPECT_THAT(offer.values, ElementsAre("d-0001", "d-0002"));
  EXPECT_THAT(offer.descriptions, ElementsAre("d-0001  -- pump one", "d-0002  -- valve"));
  // Names where a name is asked for, escaped as the shell needs.
  EXPECT_THAT(bash({"kesu", "run", "-n", "pu"}).values, ElementsAre("pump\\ one"));
  EXPECT_THAT(zsh("kesu run -n pu").values, ElementsAre("pump\\ one"));
  EXPECT_EQ(hub_.Requests().size(), afterFirst) << "later TABs come from the cache";
}

TEST_F(FleetCompletionScripts, ARepositoryIsOfferedWithItsColonAndNoSpace) {
  Offer offer = bash({"kesu", "run", "box", "a"});
  EXPECT_THAT(offer.values, ElementsAre("app:"));
  EXPECT_TRUE(offer.noSpace);
  EXPECT_FALSE(bash({"kesu", "show", "device", ""}).noSpace);
  EXPECT_THAT(fish("kesu run box ").values, ElementsAre("app:", "web:"));
  EXPECT_THAT(zsh("kesu show manifest w").values, ElementsAre("web:"));
}

TEST_F(FleetCompletionScripts, AHubThatNeverAnswersDoesNotHoldTheShell) {
  hub_.On("GET", "/api/groups", Reply{200, R"([{"id":"g1","name":"Line A"}])", {}, 60s});
  for (const std::string shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    const auto start = std::chrono::steady_clock::now();
    Offer offer = shell == "bash"  ? bash({"kesu", "remove", "group", ""})
                  : shell == "zsh" ? zsh("kesu remove group ")
                                   : fish("kesu remove group ");
    // One second for the hub, the rest for starting the shell.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_THAT(offer.values, IsEmpty());
  }
}

// What the user sees: readline replaces only the text after '=' or ':'
// (bash's word breaks), so a value after "--flag=" or a tag after "REPO:"
// is completed once, with bash-completion loaded or not.
TEST_F(FleetCompletionScripts, BashOnATerminalCompletesAfterEqualsAndColonOnce) {
  hub_.On("GET", "/api/groups", Reply{200, R"([{"id":"c0ffee00-1111","name":"Hall 3"}])"});
  hub_.On("GET", "/api/registries/repositories/images", Reply{200, R"(["1.0","1.1"])"});
  hub_.On("GET", "/api/registries/repositories", Reply{200, R"(["sensor","web"])"});
  writeFile(home_.Path() / "my defs.yaml", "");
  fs::create_directories(home_.Path() / ".kesu" / "hello");
  struct Case {
    std::string typed;
    std::string line;
  };
  const Case cases[] = {
      {"kesu login --environment=\t", "kesu login --environment="},
      {"kesu login --environment=pro\t", "kesu login --environment=prod"},
      {"kesu login --environment=deve\t", "kesu login --environment=development "},
      {"kesu show logs --group=\t", "kesu show logs --group=c0ffee00-1111 "},
      {"kesu run -n pump-1 app sen\t", "kesu run -n pump-1 app sensor:"},
      {"kesu run -n pump-1 app sen\t\t", "kesu run -n pump-1 app sensor:1."},
      {"kesu run -n pump-1 app sensor:1.1\t", "kesu run -n pump-1 app sensor:1.1 "},
      {"kesu push hel\t\t", "kesu push hello:"},
      {"kesu run -n pu\t", "kesu run -n pump\\ one "},
      {"kesu run -n \"pu\t", "kesu run -n \"pump one\" "},
      {"kesu build --filename=my\t", "kesu build --filename=my\\ defs.yaml "},
  };
  for (const bool withBashCompletion : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE((withBashCompletion ? "with bash-completion: " : "without bash-completion: ") + c.typed);
      EXPECT_EQ(typedInBash(c.typed, withBashCompletion), c.line);
    }
  }
}

}  // namespace
}  // namespace kesu::test
