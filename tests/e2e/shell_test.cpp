// The command shell as users meet it: help, version, unknown commands,
// operator commands, exit statuses, and the configuration shown and written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run.hpp"
#include "support/temp_home.hpp"

namespace kesu::test {
namespace {

// GoogleTest builds a new fixture for each test, so the home is never shared between tests. Within
// one test the runs do share it: what one command writes to the configuration, the next command
// reads.
class Shell : public ::testing::Test {
 protected:
  // The argument list leaves out the program name. The home goes along with every run, and the
  // result keeps the exit status, standard output and standard error apart, which the tests rely
  // on to tell where a message went.
  RunResult Run(std::vector<std::string> args) const { return RunKesu({.args = std::move(args), .home = home.Path()}); }
  // Puts a logged-in profile into the home with the given access level. The server is a loopback
  // address, as these tests script no hub. The level is passed through as spelled, because the
  // operator test depends on its exact case.
  void WriteAccessLevel(const std::string& level) const {
    LoggedInProfile profile;
    profile.serverUrl = "https://127.0.0.1:9";
    profile.accessLevel = level;
    home.WriteLoggedIn(profile);
  }
  TempHome home;
};

// Turns a result into text for a failure message, so a failed expectation shows the run itself and
// not just "false".
std::string show(const RunResult& r) { return ::testing::PrintToString(r); }

// A plain, case-sensitive search. An empty part is found in any text, so the expected part has to
// say something.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Shell, NoArgumentsPrintsRootHelpWithSortedCommands) {
  RunResult r = Run({});
  EXPECT_EQ(r.status, 0) << show(r);
  EXPECT_TRUE(contains(r.out, "The kesu cli is a systems and device management tool for managing the Kesu eco-system"));
  EXPECT_TRUE(contains(r.out,
                       "The kesu cli manages devices and their configurations as well as the packages that "
                       "will run on these IoT devices."));
  std::vector<std::string> listed;
  bool inCommands = false;
  for (const auto& line : Lines(r.out)) {
    // The heading opens the section and the next empty line closes it. The order of the branches
    // keeps the heading itself out of the list. Each entry is indented by two spaces, so for "
    // add   ..." the next space is at 5 and substr(2, 3) gives "add".
    if (line == "Available Commands:")
      inCommands = true;
    else if (line.empty())
      inCommands = false;
    else if (inCommands)
      listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  // Comparing the whole list checks the order and also that nothing extra is shown. A new root
  // command has to be added here in its sorted place. The operator command signup is not among
  // them, as this home holds no KesuAdmin profile.
  EXPECT_EQ(listed, (std::vector<std::string>{"add", "build", "clear", "completion", "help", "list", "login", "logout",
                                              "push", "remove", "run", "set", "show", "status", "update", "version"}));
  EXPECT_EQ(r.err, "");
}

// The root's help ends pointing at the manual and the help topics; the
// environment topic lists every variable and configuration key.
TEST_F(Shell, HelpPointsAtTheManualAndTheEnvironmentTopic) {
  // The flag, no arguments at all and the help command are three ways to the same root help.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {}, {"help"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    // Stops the test on empty output, since back() on an empty vector is undefined.
    ASSERT_FALSE(Lines(r.out).empty());
    EXPECT_EQ(Lines(r.out).back(),
              "See \"man kesu\" for the manual, \"kesu help environment\" for the environment variables and "
              "configuration keys and \"kesu help output\" for the output formats of the list and show commands.")
        << show(r);
  }
  EXPECT_FALSE(contains(Run({"list", "--help"}).out, "man kesu")) << "only the root's help points there";

  RunResult topic = Run({"help", "environment"});
  EXPECT_EQ(topic.status, 0);
  EXPECT_EQ(topic.err, "");
  for (const char* name : {"HOME", "KESU_DEBUG", "KESU_STALL_SECONDS", "KESU_MAX_ANSWER_BYTES", "KESU_STRICT_EXIT",
                           "NO_COLOR", "XDG_CACHE_HOME", "SSL_CERT_FILE", "https_proxy", "NO_PROXY", "DISPLAY",
                           "KESU_OUTPUT", "environmentservice", "logbrokers", "output"}) {
    // The line break and two spaces tie the name to the start of an entry, so a mention within a
    // description does not count. The end is left open: a longer name with the same beginning
    // would match too.
    EXPECT_TRUE(contains(topic.out, "\n  " + std::string(name))) << name;
  }
  // At most 79 characters, so a line fits an 80-column terminal without wrapping.
  for (const auto& line : Lines(topic.out)) EXPECT_LE(line.size(), 79u) << line;
  // A topic is no command: completion offers it after help, and a near miss
  // is still an unknown command.
  RunResult complete = Run({"__complete", "help", "env"});
  // The completion answer has one candidate per line, with a tab before its description, and ends
  // with a line of a colon and a number. The exact comparison shows that "env" matches this topic
  // alone.
  EXPECT_EQ(complete.out, "environment\tthe environment variables and configuration keys\n:4\n");
  EXPECT_EQ(Run({"help", "environmnt"}).status, 1);
}

TEST_F(Shell, VersionIsFixed) {
  RunResult r = Run({"version"});
  // The whole output is compared, so a change of version must be made here as well.
  EXPECT_EQ(r.out, "Kesu CLI\nVersion: v0.3.15\n");
  EXPECT_EQ(r.status, 0);
  // The flag prints what the command prints.
  RunResult flag = Run({"--version"});
  EXPECT_EQ(flag.out, r.out);
  EXPECT_EQ(flag.err, "");
  EXPECT_EQ(flag.status, 0);
}

TEST_F(Shell, GroupCommandsPrintTheirHelpAndSucceed) {
  // The word after a group need not name a subcommand: "list nothing" prints the help of list and
  // still exits with 0. "add account" gets the same treatment, because without operator access
  // account is not known.
  for (const auto& args : std::vector<std::vector<std::string>>{{"list"}, {"list", "nothing"}, {"add", "account"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << show(r);
    // Only the first word goes into the expected usage, so for {"add", "account"} it reads "kesu
    // add [flags]" and then "kesu add [command]".
    EXPECT_TRUE(contains(r.out, "Usage:\n  kesu " + args[0] + " [flags]\n  kesu " + args[0] + " [command]")) << show(r);
  }
  // The help of add must not give the operator command away either.
  EXPECT_FALSE(contains(Run({"add"}).out, "\n  account "));
}

TEST_F(Shell, UnknownCommandSuggestsNearNames) {
  RunResult r = Run({"logni"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "unknown command \"logni\" for \"kesu\""));
  // Two swapped letters are near enough for a suggestion. The tab and the line break around the
  // name check that it stands alone on its line.
  EXPECT_TRUE(contains(r.err, "Did you mean this?\n\tlogin\n")) << r.err;
}

TEST_F(Shell, FlagAndArgumentErrorsGoToStandardErrorWithUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The two cases differ in kind: an unknown flag is named in an error line before the usage,
  // while completion without a shell is only required to show its usage. Both exit with 1 and
  // leave standard output empty.
  const Case cases[] = {
      {{"version", "--nope"}, "Error: unknown flag: --nope\nUsage:\n  kesu version [flags]\n"},
      {{"completion"}, "Usage:\n  kesu completion [bash|zsh|fish|powershell]\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
  }
}

TEST_F(Shell, UnknownFlagNamesTheNearFlagsOfThatCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string head;  // what the error begins with, up to the usage
  };
  // The list commands spell the same flag differently, --pageSize for groups and --page_size for
  // devices. Each must suggest its own spelling, which fails if suggestions come from a list
  // shared by all commands.
  const Case cases[] = {
      {{"list", "groups", "--page_size", "5"},
       "Error: unknown flag: --page_size\n\nDid you mean this?\n\t--pageSize\n\nUsage:\n"},
      {{"list", "devices", "--pageSize=5"},
       "Error: unknown flag: --pageSize\n\nDid you mean this?\n\t--page_size\n\nUsage:\n"},
      {{"push", "--aotconfig", "a.yaml", "app"},
       "Error: unknown flag: --aotconfig\n\nDid you mean this?\n\t--aotConfig\n\n"},
      {{"build", "--skip_validation"},
       "Error: unknown flag: --skip_validation\n\nDid you mean this?\n\t--skip-validation\n\n"},
      {{"build", "--verb"}, "Error: unknown flag: --verb\n\nDid you mean this?\n\t--verbose\n\n"},
      {{"build", "--zebra"}, "Error: unknown flag: --zebra\nUsage:\n"},  // nothing near: no list
      // Given a value, the flags that take one; a switch only when nothing else is near.
      {{"login", "--tenantscop", "Lab"},
       "Error: unknown flag: --tenantscop\n\nDid you mean this?\n"
       "\t--tenantscope (a switch: it takes no value)\n\nUsage:\n"},
      {{"login", "--tenantscop"}, "Error: unknown flag: --tenantscop\n\nDid you mean this?\n\t--tenantscope\n\n"},
      {{"list", "groups", "--page_size=5"}, "Error: unknown flag: --page_size\n\nDid you mean this?\n\t--pageSize\n\n"},
      {{"show", "logs", "--al", "d1"},
       "Error: unknown flag: --al\n\nDid you mean this?\n"
       "\t--all (a switch: it takes no value)\n\n"},
      {{"login", "--environmnt", "prod"},
       "Error: unknown flag: --environmnt\n\nDid you mean this?\n\t--environment\n\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "");
    // Compares only the beginning, since the usage that follows differs by command. If the error
    // is shorter than the head, substr returns what there is and the comparison fails without
    // throwing.
    EXPECT_EQ(r.err.substr(0, c.head.size()), c.head) << r.err;
  }
}

TEST_F(Shell, HelpForAWordThatNamesNoCommandIsAnUnknownCommand) {
  RunResult help = Run({"help", "logni"});
  RunResult direct = Run({"logni"});
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out, "");
  // Asking for help on a wrong word must read exactly like typing the word itself, suggestions
  // included.
  EXPECT_EQ(help.err, direct.err);
  EXPECT_TRUE(contains(help.err, "Did you mean this?\n\tlogin\n")) << help.err;

  RunResult known = Run({"help", "list", "devices"});
  EXPECT_EQ(known.status, 0);
  EXPECT_TRUE(contains(known.out, "Usage:\n  kesu list devices [GROUP_ID] [flags]\n")) << show(known);
}

TEST_F(Shell, AnArgumentToACommandThatTakesNonePointsAtTheFlagForIt) {
  RunResult r = Run({"build", "hello/build.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Takes everything before the usage. Without a usage, find returns npos and the whole text is
  // compared, so a missing usage alone does not fail this check.
  EXPECT_EQ(r.err.substr(0, r.err.find("Usage:")),
            "Error: \"kesu build\" takes no arguments, but was given \"hello/build.yaml\"\n\n"
            "Did you mean this?\n\tkesu build -f hello/build.yaml\n\n");
  // A space in the path makes the suggestion quote it, so the line can be pasted into a shell as
  // one argument. The capitals in ".JSON" do not stop the file from being recognised.
  r = Run({"build", "my defs/Device.JSON"});
  EXPECT_TRUE(contains(r.err, "\tkesu build -f 'my defs/Device.JSON'\n")) << r.err;
  // A .txt name does not look like a build definition, so the error comes without a suggestion.
  r = Run({"build", "notes.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "Error: \"kesu build\" takes no arguments, but was given \"notes.txt\"\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "Did you mean")) << r.err;
}

TEST_F(Shell, UsageLinesFollowTheFlagMarkerRule) {
  // The line break right after "logout" is what proves that no "[flags]" follows; without it the
  // text would match either form. Login, which has flags of its own, shows the marker.
  EXPECT_TRUE(contains(Run({"logout", "--help"}).out, "Usage:\n  kesu logout\n"));
  EXPECT_TRUE(contains(Run({"login", "--help"}).out, "Usage:\n  kesu login [flags]\n"));
  EXPECT_TRUE(contains(Run({"help", "show", "device"}).out, "Usage:\n  kesu show device DEVICE_ID\n"));
}

TEST_F(Shell, OperatorCommandsOnlyForExactKesuAdmin) {
  WriteAccessLevel("KesuAdmin");
  for (const auto& args : std::vector<std::vector<std::string>>{{"signup", "--help"},
                                                                {"add", "account", "--help"},
                                                                {"list", "allaccounts", "--help"},
                                                                {"show", "signup", "--help"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << show(r);
    // The last word is always --help, so a list of more than two words has a subcommand to name.
    // {"signup", "--help"} expects "kesu signup", and {"add", "account", "--help"} expects "kesu
    // add account".
    EXPECT_TRUE(contains(r.out, "Usage:\n  kesu " + args[0] + (args.size() > 2 ? " " + args[1] : ""))) << show(r);
  }

  // The same letters in another case give no operator access. Signup becomes an unknown command
  // with status 1, while "add account" falls back to the help of add with status 0, as for other
  // groups.
  WriteAccessLevel("kesuadmin");
  RunResult signup = Run({"signup"});
  EXPECT_EQ(signup.status, 1);
  EXPECT_TRUE(contains(signup.err, "unknown command \"signup\""));
  RunResult account = Run({"add", "account"});
  EXPECT_EQ(account.status, 0);
  EXPECT_TRUE(contains(account.out, "Usage:\n  kesu add [flags]"));
}

TEST_F(Shell, ShowConfigWithoutFileAndLogoutCreatesNone) {
  RunResult config = Run({"show", "config"});
  // With nothing stored, each label is still printed with its trailing space and an empty value,
  // so scripts find the same lines in every state.
  EXPECT_EQ(config.out,
            "Environment: \nScope: \nAccess Level: \nEnvironment Endpoint: \nTenant Name: \nTenant ID: \n"
            "Account Name: \nAccount ID: \nUser ID: \nDevice ID: \nDevice Name: \n");
  RunResult logout = Run({"logout"});
  EXPECT_EQ(logout.out, "logout successful\n");
  EXPECT_EQ(logout.status, 0);
  // Checked after both commands, so neither reading nor logging out may leave a file behind.
  EXPECT_FALSE(home.ConfigExists());
}

TEST_F(Shell, ShowConfigReadsMixedCaseAndHidesTokens) {
  // The environment's value and its section name differ in case here, and so do the keys from the
  // lower-case ones used elsewhere. The lookup has to ignore case, yet the values are printed as
  // they were written.
  home.WriteConfig(
      "Environment: Development\nDEVELOPMENT:\n  ServerURL: https://hub.example\n  Scope: account\n"
      "  AccessLevel: Admin\n  AccessToken: secret-token\n  TenantName: Cold Rooms\n  DeviceID: d-1\n");
  RunResult r = Run({"show", "config"});
  EXPECT_EQ(r.out,
            "Environment: Development\nScope: account\nAccess Level: Admin\nEnvironment Endpoint: https://hub.example\n"
            "Tenant Name: Cold Rooms\nTenant ID: \nAccount Name: \nAccount ID: \nUser ID: \nDevice ID: d-1\n"
            "Device Name: \n");
  EXPECT_FALSE(contains(r.out, "secret-token"));
}

TEST_F(Shell, LogoutForgetsTokensAndKeepsTheRest) {
  WriteAccessLevel("Admin");
  RunResult r = Run({"logout"});
  EXPECT_EQ(r.out, "logout successful\n");
  // Logging out leaves the token and scope empty and the expiry at zero, while names such as the
  // tenant's stay for the next login.
  EXPECT_EQ(home.ConfigValue("production.accesstoken"), "");
  EXPECT_EQ(home.ConfigValue("production.accesstokenexpiry"), "0");
  EXPECT_EQ(home.ConfigValue("production.scope"), "");
  EXPECT_EQ(home.ConfigValue("production.tenantname"), "test-tenant");
  RunResult config = Run({"show", "config"});
  // Matching two neighbouring lines at once shows that the access level was cleared along with the
  // scope.
  EXPECT_TRUE(contains(config.out, "Scope: \nAccess Level: \n")) << show(config);
  EXPECT_TRUE(contains(config.out, "Account Name: test-account\n")) << show(config);
}

// A configuration file that crashed, hung or exhausted every command at
// start: the commands run, see an empty store, and leave the file as it is.
TEST_F(Shell, HostileConfigurationFilesAreTreatedAsUnreadable) {
  // Level a holds nine values and each level from b to h lists the one before it nine times.
  // Expanded, h would hold 9^8 = 43,046,721 values from a text of a few hundred bytes.
  std::string laughs = "a: &a [1, 1, 1, 1, 1, 1, 1, 1, 1]\n";
  for (char level = 'b'; level <= 'h'; ++level) {
    const std::string previous(1, static_cast<char>(level - 1));
    laughs += std::string(1, level) + ": &" + level + " [*" + previous + ", *" + previous + ", *" + previous + ", *" +
              previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous +
              "]\n";
  }
  // In the first file, b refers to the a that contains it, so following the alias never ends.
  const std::pair<const char*, std::string> files[] = {
      {"cyclic alias", "a: &a\n  b: *a\n"},
      {"aliases nested 7 levels", laughs},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    home.WriteConfig(text);
    RunResult version = Run({"version"});
    EXPECT_EQ(version.status, 0) << show(version);
    RunResult logout = Run({"logout"});
    EXPECT_EQ(logout.status, 0) << show(logout);
    // Logout normally writes the file, so it is the command that could replace a text it was
    // unable to read.
    EXPECT_EQ(home.ReadConfig(), text);
  }
  // The regular file has to go first, as mkfifo fails on an existing path. Opening a FIFO for
  // reading normally blocks until a writer comes, and none does here, so a plain open would hang
  // the command.
  std::filesystem::remove(home.ConfigPath());
  ASSERT_EQ(::mkfifo(home.ConfigPath().c_str(), 0600), 0);
  RunResult config = Run({"show", "config"});
  EXPECT_EQ(config.status, 0) << show(config);
  EXPECT_TRUE(contains(config.out, "Environment: \n")) << show(config);
}

// An unparseable file: logout says once that it will not write it.
TEST_F(Shell, LogoutWithAnUnparseableFileRefusesOnce) {
  home.WriteConfig("environment: [unclosed\n");
  RunResult r = Run({"logout"});
  EXPECT_EQ(r.out, "logout successful\n");
  // One line break means one message, even if the command meets the unreadable file more than once
  // on its way.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << show(r);
  EXPECT_TRUE(contains(r.err, "Not writing configuration file")) << show(r);
}

// `~/.kesu-cli.yaml` as a link into a dotfiles folder: logout writes the
// file the link points to and the link stays.
TEST_F(Shell, LogoutWritesThroughALinkedConfiguration) {
  WriteAccessLevel("Admin");
  const std::filesystem::path target = home.Path() / "dotfiles" / "kesu.yaml";
  std::filesystem::create_directories(target.parent_path());
  // The profile is written first, then moved, and the link takes its old place. The program
  // therefore finds valid content at the usual path, but only through the link.
  std::filesystem::rename(home.ConfigPath(), target);
  std::filesystem::create_symlink(target, home.ConfigPath());
  RunResult r = Run({"logout"});
  EXPECT_EQ(r.out, "logout successful\n");
  // Replacing the file by renaming a new one onto this path would leave a regular file here and
  // the old tokens in the target.
  EXPECT_TRUE(std::filesystem::is_symlink(home.ConfigPath()));
  EXPECT_EQ(home.ConfigValue("production.accesstoken"), "");
  EXPECT_EQ(home.ConfigValue("production.tenantname"), "test-tenant");
  // Reads the target directly, so the check does not depend on the link.
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(contains(text.str(), "test-access-token")) << text.str();
  // The target must end up readable and writable by its owner alone, which is mode 0600.
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::mask,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Values that came from the hub are shown with their control characters
// escaped on a terminal, and as they are through a pipe.
TEST_F(Shell, ControlCharactersOfStoredNamesAreEscapedOnATerminal) {
  home.WriteConfig(
      "environment: production\nproduction:\n  tenantname: \"Plant\\e]0;owned\\a\\e[2J\"\n"
      "  devicename: \"pump\\u009b31m\\tone\"\n");
  RunResult piped = Run({"show", "config"});
  EXPECT_TRUE(contains(piped.out, "Tenant Name: Plant\x1b]0;owned\x07\x1b[2J\n")) << show(piped);
  // `script` gives the program a terminal as its standard output.
  RunOptions options{.args = {"-qec", std::string(KESU_BINARY) + " show config", "/dev/null"}, .home = home.Path()};
  // With script, -q drops its own messages, -e passes on the exit status of the command, which the
  // status check below needs, and -c names the command. The typescript goes to /dev/null.
  options.binary = "/usr/bin/script";
  RunResult shown = RunKesu(options);
  EXPECT_EQ(shown.status, 0) << show(shown);
  // The terminal turns each line break into "\r\n", hence the carriage returns in the expected
  // text.
  EXPECT_TRUE(contains(shown.out, "Tenant Name: Plant\\x1b]0;owned\\x07\\x1b[2J\r\n")) << show(shown);
  // U+009B is shown by its code as \x9b, while the tab is passed through unchanged.
  EXPECT_TRUE(contains(shown.out, "Device Name: pump\\x9b31m\tone\r\n")) << show(shown);
  EXPECT_FALSE(contains(shown.out, "\x1b")) << show(shown);
}

}  // namespace
}  // namespace kesu::test
