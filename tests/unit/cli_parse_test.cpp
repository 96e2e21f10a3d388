#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <stdexcept>
#include <string>

#include "cli/command.hpp"
#include "cli/parse.hpp"
#include "support/fake_io.hpp"

namespace kesu::cli {
namespace {

// Parsed values stay in cmd->flags, so sharing one command between cases would carry them over.
// enabled defaults to true to make an explicit false visible, and no help flag is registered here.
std::unique_ptr<Command> sampleCommand() {
  auto cmd = std::make_unique<Command>("sample", "a sample");
  cmd->flags.Text("name", 'n', "", "a name");
  cmd->flags.Bool("tenant", 't', false, "tenant");
  cmd->flags.Bool("account", 'a', false, "account");
  cmd->flags.Bool("enabled", 'e', true, "enabled");
  cmd->flags.Int("size", 's', 0, "size");
  return cmd;
}

struct ParseCase {
  std::string label;
  Args args;
  std::string name;
  bool tenant;
  bool account;
  bool enabled;
  int64_t size;
  Args positional;
};
// Its name in test output, in place of a byte dump.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class ParseFlagsTable : public ::testing::TestWithParam<ParseCase> {};

// All five flags are compared in each case, so a form that sets the right flag but also disturbs
// another one fails.
TEST_P(ParseFlagsTable, ReadsEveryForm) {
  const auto& c = GetParam();
  auto cmd = sampleCommand();
  auto parsed = ParseFlags(*cmd, c.args);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(cmd->flags.GetText("name"), c.name);
  EXPECT_EQ(cmd->flags.GetBool("tenant"), c.tenant);
  EXPECT_EQ(cmd->flags.GetBool("account"), c.account);
  EXPECT_EQ(cmd->flags.GetBool("enabled"), c.enabled);
  EXPECT_EQ(cmd->flags.GetInt("size"), c.size);
  EXPECT_EQ(parsed->positional, c.positional);
  EXPECT_FALSE(parsed->help);
}

// In -tanvalue, t and a are booleans, so reading goes on to n, which takes the rest, "value".
// --name=a=b is split at the first equals sign only. A flag that needs a value takes the next word
// whatever it looks like: -n --size sets name to "--size" and leaves size at 0. The labels become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseFlagsTable,
    ::testing::Values(
        ParseCase{"long_space", {"--name", "pump 1"}, "pump 1", false, false, true, 0, {}},
        ParseCase{"long_equals", {"--name=a=b"}, "a=b", false, false, true, 0, {}},
        ParseCase{"short_space", {"-n", "x"}, "x", false, false, true, 0, {}},
        ParseCase{"short_attached", {"-nvalue"}, "value", false, false, true, 0, {}},
        ParseCase{"short_equals", {"-n=v"}, "v", false, false, true, 0, {}},
        ParseCase{"grouped_bools", {"-ta"}, "", true, true, true, 0, {}},
        ParseCase{"grouped_then_value", {"-tanvalue"}, "value", true, true, true, 0, {}},
        ParseCase{"bool_false", {"--enabled=false"}, "", false, false, false, 0, {}},
        ParseCase{"negative_int", {"--size", "-5"}, "", false, false, true, -5, {}},
        ParseCase{"int_attached", {"-s42"}, "", false, false, true, 42, {}},
        ParseCase{"value_looks_like_flag", {"-n", "--size"}, "--size", false, false, true, 0, {}},
        ParseCase{"interleaved",
                  {"one", "-t", "two", "--name", "x", "three"},
                  "x",
                  true,
                  false,
                  true,
                  0,
                  {"one", "two", "three"}},
        ParseCase{"double_dash_ends_flags", {"-t", "--", "-a", "--name"}, "", true, false, true, 0, {"-a", "--name"}},
        ParseCase{"lone_dash_is_positional", {"-"}, "", false, false, true, 0, {"-"}}),
    [](const auto& testInfo) { return testInfo.param.label; });

TEST(ParseFlags, SyntaxErrors) {
  struct Case {
    Args args;
    std::string error;
  };
  // Messages are compared whole. An unknown letter is reported with the group it stood in, as 'q'
  // in -tq. --size= counts as given with an empty value, so it fails as a bad integer, not as a
  // missing argument.
  const Case cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"-q"}, "unknown shorthand flag: 'q' in -q"},
      {{"-tq"}, "unknown shorthand flag: 'q' in -tq"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"--size", "ten"}, "invalid argument \"ten\" for \"-s, --size\" flag: not an integer"},
      {{"--size="}, "invalid argument \"\" for \"-s, --size\" flag: not an integer"},
      {{"--tenant=maybe"}, "invalid argument \"maybe\" for \"-t, --tenant\" flag: not a boolean (true or false)"},
  };
  // The failure text uses the first argument, so a case needs at least one.
  for (const auto& c : cases) {
    auto cmd = sampleCommand();
    auto parsed = ParseFlags(*cmd, c.args);
    ASSERT_FALSE(parsed) << c.args.front();
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// Help is recognised although sampleCommand does not define it, also after a positional word and
// inside a group: in -th, t is read first and h then asks for help.
TEST(ParseFlags, HelpFlagInAnyForm) {
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"x", "-th"}}) {
    auto cmd = sampleCommand();
    auto parsed = ParseFlags(*cmd, args);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->help);
  }
}

TEST(ParseFlags, ChangedOnlyWhenGiven) {
  auto cmd = sampleCommand();
  // The given value equals the default, so this holds only if Changed records that the flag was
  // present, not that its value differs.
  ASSERT_TRUE(ParseFlags(*cmd, {"--enabled=true"}));
  EXPECT_TRUE(cmd->flags.Changed("enabled"));
  EXPECT_FALSE(cmd->flags.Changed("name"));
}

TEST(ParseFlags, RepeatedTextFlagKeepsEveryValueAndTheLastWins) {
  auto cmd = sampleCommand();
  ASSERT_TRUE(ParseFlags(*cmd, {"--name", "a", "-nb", "--name=c"}));
  EXPECT_EQ(cmd->flags.GetText("name"), "c");
  EXPECT_EQ(cmd->flags.GetTexts("name"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(sampleCommand()->flags.GetTexts("name").empty());
}

TEST(Locate, FollowsLeadingWordsAroundFlags) {
  Command root("kesu", "root");
  auto& add = root.AddCommand(std::make_unique<Command>("add", "group"));
  auto& device = add.AddCommand(std::make_unique<Command>("device", "device"));
  device.flags.Text("deviceName", 'n', "", "name");

  // The second "add" is the value of -n. It stays in rest and in place, and takes no part in the
  // walk.
  auto found = Locate(root, {"add", "device", "-n", "add", "extra"});
  EXPECT_EQ(found.command, &device);
  EXPECT_EQ(found.rest, (Args{"-n", "add", "extra"}));

  // A positional word stops the walk: later names are arguments.
  found = Locate(root, {"add", "other", "device"});
  EXPECT_EQ(found.command, &add);
  EXPECT_EQ(found.rest, (Args{"other", "device"}));

  // A flag ahead of the command name is stepped over and kept for the command that is found.
  found = Locate(root, {"--help", "add"});
  EXPECT_EQ(found.command, &add);
  EXPECT_EQ(found.rest, (Args{"--help"}));
}

// Children attached with AddCommandOnUse are built when first reached.
TEST(CommandTree, BuildsChildrenWhenReached) {
  // Declared before root because the factories hold a reference to it.
  std::vector<std::string> built;
  Command root("kesu", "root");
  for (const char* name : {"show", "add", "version"}) {
    root.AddCommandOnUse(name, [&built, name] {
      built.push_back(name);
      auto cmd = std::make_unique<Command>(name, "x");
      cmd->run = [](Command&, const Args&) { return 0; };
      return cmd;
    });
  }
  // Attached ready-made, so it never appears in built, yet it takes the fourth place among the
  // children.
  root.AddCommand(std::make_unique<Command>("login", "x"));

  test::FakeIo fake;
  EXPECT_EQ(Execute(root, {"version"}, fake.io), 0);
  EXPECT_EQ(built, (std::vector<std::string>{"version"}));
  // A lookup that finds nothing must not build anything either, so the count stays at 1.
  EXPECT_EQ(root.FindChild("nope"), nullptr);
  EXPECT_EQ(built.size(), 1u);

  // A walk builds the rest, in the order they were attached, each once.
  std::vector<std::string> names;
  for (const auto& child : root.Children()) {
    names.push_back(child->Name());
    EXPECT_EQ(child->Parent(), &root);
  }
  // Only the first four names are compared, so children following them do not matter. version was
  // built first but keeps its third place.
  EXPECT_EQ((std::vector<std::string>(names.begin(), names.begin() + 4)),
            (std::vector<std::string>{"show", "add", "version", "login"}));
  EXPECT_EQ(built, (std::vector<std::string>{"version", "show", "add"}));
  // The lookup returns the child already built, not a second one.
  EXPECT_EQ(root.FindChild("add"), root.Children()[1].get());

  Command misnamed("kesu", "root");
  // The name given at attachment must match the built command's own name. A mismatch shows only
  // once the child is built, here by the walk.
  misnamed.AddCommandOnUse("shwo", [] { return std::make_unique<Command>("show", "x"); });
  EXPECT_THROW(misnamed.Children(), std::logic_error);
}

TEST(Suggestions, NearNamesAndPrefixes) {
  Command root("kesu", "root");
  for (const char* name : {"login", "logout", "list", "show", "signup"}) {
    root.AddCommand(std::make_unique<Command>(name, "x"));
  }
  // "logni" becomes "login" with two changed letters, while "logout" is three edits away. "log"
  // and "sh" match as prefixes.
  EXPECT_EQ(Suggestions(root, "logni"), (std::vector<std::string>{"login"}));
  EXPECT_EQ(Suggestions(root, "log"), (std::vector<std::string>{"login", "logout"}));
  EXPECT_EQ(Suggestions(root, "sh"), (std::vector<std::string>{"show"}));
  EXPECT_TRUE(Suggestions(root, "deploy").empty());
}

// The line joins the names from the root down. A use text that already contains [flags], as
// device's does, does not get a second marker.
TEST(UsageLine, FlagMarkerUnlessDisabled) {
  Command root("kesu", "root");
  auto& login = root.AddCommand(std::make_unique<Command>("login", "x"));
  auto& logout = root.AddCommand(std::make_unique<Command>("logout", "x"));
  logout.disableFlagsInUseLine = true;
  auto& set = root.AddCommand(std::make_unique<Command>("set", "x"));
  auto& device = set.AddCommand(std::make_unique<Command>("device [flags]", "x"));
  EXPECT_EQ(login.UsageLine(), "kesu login [flags]");
  EXPECT_EQ(logout.UsageLine(), "kesu logout");
  EXPECT_EQ(device.UsageLine(), "kesu set device [flags]");
}

TEST(CommandIo, IsHandedOverByExecute) {
  Command root("kesu", "root");
  auto& child = root.AddCommand(std::make_unique<Command>("show", "x"));
  EXPECT_THROW(child.Io(), std::logic_error);
  test::FakeIo fake;
  child.run = [&fake](Command& self, const Args&) { return &self.Io() == &fake.io ? 0 : 1; };
  EXPECT_EQ(Execute(root, {"show"}, fake.io), 0);
  EXPECT_EQ(&child.Io(), &fake.io);
}

// The network is readied for the commands that talk to it, after every
// offline refusal and before the run step; a failure is the command's one line.
TEST(Execute, ReadiesTheNetworkBeforeTheRunOfCommandsThatUseIt) {
  struct Case {
    const char* name;
    bool needsLogin;
    bool usesNetwork;
    bool loads;
  };
  const Case cases[] = {
      {"offline", false, false, false},
      {"hub", true, false, true},
      {"login", false, true, true},
  };
  for (const Case& c : cases) {
    Command root("kesu", "root");
    bool ran = false;
    auto& cmd = root.AddCommand(std::make_unique<Command>(c.name, "x"));
    cmd.needsLogin = c.needsLogin;
    cmd.usesNetwork = c.usesNetwork;
    cmd.run = [&ran](Command& self, const Args&) {
      self.Io().out << "ran\n";
      ran = true;
      return 0;
    };
    int loads = 0;
    auto failing = [&loads]() -> std::expected<void, std::string> {
      ++loads;
      return std::unexpected("cannot load the network module /x/kesu-net.so: gone");
    };
    test::FakeIo fake;
    const int status = Execute(
        root, {c.name}, fake.io, [] { return false; }, failing);
    EXPECT_EQ(loads, c.loads ? 1 : 0) << c.name;
    EXPECT_EQ(status, c.loads ? 1 : 0) << c.name;
    EXPECT_EQ(ran, !c.loads) << c.name;
    EXPECT_EQ(fake.out.str(), c.loads ? "" : "ran\n") << c.name;
    EXPECT_EQ(fake.err.str(), c.loads ? "Error: cannot load the network module /x/kesu-net.so: gone\n" : "") << c.name;

    if (c.needsLogin) {  // the login check refuses first, with no load at all
      loads = 0;
      test::FakeIo refused;
      EXPECT_EQ(Execute(
                    root, {c.name}, refused.io, [] { return true; }, failing),
                1);
      EXPECT_EQ(loads, 0);
      EXPECT_EQ(refused.out.str(), "login required\n");
    }
  }
}

}  // namespace
}  // namespace kesu::cli
