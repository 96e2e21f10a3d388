// The manual pages generated from the command tree: one command's page holds
// what its tree node says, every visible command has a page, and the pages
// render without a warning.
#include "cmd/man/man_pages.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cmd/commands.hpp"
#include "support/temp_dir.hpp"

namespace kesu::cmd::man {
namespace {

// The result points into the given vector, which must stay alive and unchanged while it is used.
// Null means that no page has this file name.
const Page* find(const std::vector<Page>& pages, const std::string& name) {
  for (const auto& page : pages) {
    if (page.fileName == name) return &page;
  }
  return nullptr;
}

// What a shell command writes on its standard output and error together.
std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // The text is not empty, so a caller that expects no output fails instead of passing by
  // accident.
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// roff spelling of a flag name: hyphens are minus signs.
std::string roff(std::string text) {
  std::string out;
  // "add-device" becomes "add\-device"; a plain hyphen in roff may be printed as a typographic
  // one, which could not be copied into a shell.
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The expected text is built from the command's own help, usage line and flags, so rewording them
// in the tree needs no change here.
TEST(ManPages, CommandPageFollowsItsTree) {
  auto root = NewRootCommand(true);
  const auto pages = Pages(*root);
  const cli::Command* device = root->FindChild("add")->FindChild("device");
  ASSERT_NE(device, nullptr);
  const Page* page = find(pages, "kesu-add-device.1");
  ASSERT_NE(page, nullptr);
  const std::string& text = page->text;

  EXPECT_NE(text.find(".TH KESU\\-ADD\\-DEVICE 1 "), std::string::npos);
  EXPECT_NE(text.find("kesu\\-add\\-device \\- " + device->shortHelp + "\n"), std::string::npos);
  EXPECT_NE(text.find(".SH SYNOPSIS\n.nf\n" + roff(device->UsageLine()) + "\n"), std::string::npos);
  // With no flags the loop below would check nothing and still pass.
  ASSERT_FALSE(device->flags.All().empty());
  for (const auto& flag : device->flags.All()) {
    // The head has the form "\fB\-x\fR, \fB\-\-name\fR", with the short form first. A shorthand of
    // 0 means that the flag has none.
    std::string head = "\\fB\\-\\-" + roff(flag.name) + "\\fR";
    if (flag.shorthand != 0) head = "\\fB\\-" + std::string(1, flag.shorthand) + "\\fR, " + head;
    const size_t at = text.find(".TP\n" + head);
    ASSERT_NE(at, std::string::npos) << flag.name;
    // The search starts at the flag's own entry, so the same help text under an earlier flag does
    // not count.
    EXPECT_NE(text.find("\n" + flag.help, at), std::string::npos) << flag.name;
  }
  for (const char* section : {".SH DEVICE FILE", ".SH EXAMPLES", ".SH FILES", ".SH ENVIRONMENT", ".SH EXIT STATUS"}) {
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
  // The device file's keys, each explained.
  for (const char* key :
       {"serialNumber", "deviceName", "description", "cpu", "target", "targetAbi", "enabled", "aotEnabled", "xip"}) {
    // The line feed ends the key, so "targetAbi" cannot pass for "target".
    EXPECT_NE(text.find(".B " + std::string(key) + "\n"), std::string::npos) << key;
  }
}

// Three checks together make commands and pages match one to one: file names are unique, every
// visible command finds its page, and the total leaves no room for extra pages.
TEST(ManPages, EveryVisibleCommandHasOnePageListedInKesu1) {
  auto root = NewRootCommand(true);
  const auto pages = Pages(*root);
  std::set<std::string> names;
  for (const auto& page : pages) EXPECT_TRUE(names.insert(page.fileName).second) << page.fileName;
  ASSERT_NE(find(pages, "kesu.1"), nullptr);
  const std::string& index = find(pages, "kesu.1")->text;

  size_t commands = 0;
  // The walk calls itself, which needs a named std::function; a lambda declared with auto could
  // not refer to itself in its own initializer.
  std::function<void(const cli::Command&)> walk = [&](const cli::Command& cmd) {
    for (const auto* child : cmd.VisibleChildren()) {
      ++commands;
      EXPECT_NE(find(pages, PageName(*child) + ".1"), nullptr) << child->CommandPath();
      EXPECT_NE(index.find("See \\fB" + roff(PageName(*child)) + "\\fR(1)."), std::string::npos)
          << child->CommandPath();
      walk(*child);
    }
  };
  walk(*root);
  // The one added is the root command, which the walk does not count because it starts with the
  // root's children.
  EXPECT_EQ(pages.size(), commands + 1);
  // Operator commands are documented too; hidden ones are not.
  EXPECT_NE(find(pages, "kesu-signup.1"), nullptr);
  EXPECT_EQ(find(pages, "kesu-__man.1"), nullptr);
}

// The image definition keys are expected on the page of `build`, while the AOT configuration is
// described in full on both pages whose commands take it.
TEST(ManPages, InputFileFormatsLiveOnTheirCommandsPages) {
  auto root = NewRootCommand(true);
  const auto pages = Pages(*root);
  const std::string& build = find(pages, "kesu-build.1")->text;
  for (const char* needle :
       {".SH IMAGE DEFINITION FILE", ".B version", ".B name", ".B binaries", ".B permissions", ".B entrypoint",
        ".B stackSize", ".B heapSize", ".B blobs", ".B networking", ".B vrim_messaging", ".B vrim_sensors",
        ".B vrim_timers", ".B vrim_gpio", "\\- path: sensor_app.wasm"}) {
    EXPECT_NE(build.find(needle), std::string::npos) << needle;
  }
  for (const char* name : {"kesu-push.1", "kesu-add-aot.1"}) {
    const std::string& text = find(pages, name)->text;
    for (const char* needle :
         {".SH AOT CONFIGURATION FILE", ".B aotConfigs", ".B targetAbi", ".B xip", "\\- target: thumbv7em"}) {
      EXPECT_NE(text.find(needle), std::string::npos) << name << ": " << needle;
    }
  }
}

// Each page names the variables that concern its command and the exit
// statuses it can end with; kesu(1) names them all.
TEST(ManPages, EnvironmentAndExitStatusFollowTheCommand) {
  auto root = NewRootCommand(true);
  const auto pages = Pages(*root);
  struct Case {
    const char* page;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The page of `show` repeats what applies to its subcommand and names `kesu show logs` as the
  // source. DISPLAY and WAYLAND_DISPLAY share one heading, which is why that text contains quotes.
  const Case cases[] = {
      {"kesu-show-logs.1",
       {".B NO_COLOR", ".B KESU_DEBUG", ".B SSL_CERT_FILE", ".B 130", ".B 143", "Also the failures of its work."},
       {".B KESU_STRICT_EXIT", ".BR DISPLAY"}},
      {"kesu-list-devices.1",
       {".B KESU_STRICT_EXIT", ".B KESU_STALL_SECONDS", ".B HOME", "unless \\fBKESU_STRICT_EXIT\\fR is set"},
       {".B NO_COLOR", ".B 130", "Also the failures"}},
      {"kesu-login.1", {".BR DISPLAY \", \" WAYLAND_DISPLAY", ".B KESU_STRICT_EXIT", ".B KESU_DEBUG"}, {".B 143"}},
      {"kesu-version.1", {".B HOME", ".B XDG_CACHE_HOME"}, {".B KESU_DEBUG", ".B KESU_STRICT_EXIT", ".B 130"}},
      {"kesu-push.1", {".B KESU_STRICT_EXIT", "Also the failures of its work."}, {".B 130"}},
      {"kesu-show.1", {".B NO_COLOR", ".B 130", "Also the failures of the work of \\fBkesu show logs\\fR."}, {}},
      {"kesu.1",
       {".B NO_COLOR", ".B KESU_STRICT_EXIT", ".B KESU_MAX_ANSWER_BYTES", ".BR DISPLAY", ".B 130", ".B 143",
        "\\fBkesu build\\fR, \\fBkesu clear\\fR"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const Page* page = find(pages, c.page);
    ASSERT_NE(page, nullptr);
    // The searched part runs from this heading to the end of the page, so it includes the exit
    // statuses, and a mention earlier on the page does not break an "absent" check. If the heading
    // were missing, substr would throw std::out_of_range and fail the test.
    const std::string environment = page->text.substr(page->text.find(".SH ENVIRONMENT"));
    for (const auto& text : c.present) EXPECT_NE(environment.find(text), std::string::npos) << text;
    for (const auto& text : c.absent) EXPECT_EQ(environment.find(text), std::string::npos) << text;
  }
  // A command's summary and the reference to its page are apart.
  EXPECT_NE(find(pages, "kesu.1")->text.find("Add to a resource\n.br\nSee \\fBkesu\\-add\\fR(1).\n"),
            std::string::npos);
}

TEST(ManPages, ManRendersThePagesWithoutWarnings) {
  // `command -v` prints nothing for a program it cannot find, so empty output means there is no
  // man to run.
  if (capture("command -v man").empty()) GTEST_SKIP() << "man is not installed (package man-db)";
  auto root = NewRootCommand(true);
  test::TempDir dir("kesu-man-");
  std::string all;
  for (const auto& page : Pages(*root)) {
    // The temporary stream is closed at the end of this statement, so the page is completely on
    // disk before man or groff reads it.
    std::ofstream(dir.Path() / page.fileName) << page.text;
    // Each path is quoted for the shell and starts with a blank, because the list is appended
    // directly to the groff options.
    all += " '" + (dir.Path() / page.fileName).string() + "'";
  }
  // man itself on the pages checked above; the formatter with every warning
  // on for all of them in one run (man takes seconds a page here).
  for (const char* name : {"kesu-add-device.1", "kesu-build.1", "kesu-show-logs.1", "kesu.1"}) {
    const auto path = (dir.Path() / name).string();
    EXPECT_EQ(capture("MANWIDTH=80 man --warnings -l '" + path + "' >/dev/null"), "") << name;
  }
  // -ww turns on every warning and -z suppresses the formatted text, so anything captured is a
  // diagnostic.
  EXPECT_EQ(capture("groff -man -ww -z -Tutf8" + all), "");

  // The rendered page of `build` shows its flags as typed.
  const std::string build = capture("MANWIDTH=80 man -l '" + (dir.Path() / "kesu-build.1").string() + "'");
  // The escaped hyphens of the source must come out as plain ones for this search to succeed.
  EXPECT_NE(build.find("--skip-validation"), std::string::npos) << build;
  EXPECT_NE(build.find("image definition file (default \"build.yaml\")"), std::string::npos) << build;
}

}  // namespace
}  // namespace kesu::cmd::man
