// The login's two moments of user interaction: picking an entry by its
// integer designator, and being shown (and maybe sent to) the verification
// address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/login/device_flow.hpp"
#include "cmd/login/hub_token.hpp"
#include "support/fake_io.hpp"

namespace kesu::cmd::login {
namespace {

using test::RecordingBrowser;
using test::ScriptedInput;

// The whole answer must be one decimal integer with at most one sign, and its value must lie in 0
// to count - 1. "2" of 2 is refused because the list holds 0 and 1, and with a count of 0 even "0"
// has nothing to name. Blanks on either side, trailing letters and a second sign refuse the
// answer.
TEST(ParseDesignatorTest, AcceptsOnlyANumberOfTheList) {
  struct Case {
    const char* answer;
    size_t count;
    std::optional<size_t> chosen;
  };
  // A single sign is accepted, so "+1" gives 1 and "-0" gives 0, while leading zeros keep the
  // number decimal, so "007" of 8 gives 7. 18446744073709551617 is 2^64 + 1: with unchecked 64-bit
  // overflow it would wrap to 1 and pass as a choice of 3.
  const Case cases[] = {
      {"0", 2, 0},
      {"1", 2, 1},
      {"2", 2, std::nullopt},
      {"-1", 2, std::nullopt},
      {"x", 2, std::nullopt},
      {"", 2, std::nullopt},
      {"+1", 2, 1},
      {"-0", 2, 0},
      {" 1", 2, std::nullopt},
      {"1 ", 2, std::nullopt},
      {"1x", 2, std::nullopt},
      {"+-1", 3, std::nullopt},
      {"0x1", 3, std::nullopt},
      {"18446744073709551617", 3, std::nullopt},
      {"0", 0, std::nullopt},
      {"007", 8, 7},
  };
  for (const auto& c : cases) {
    // The quotes in the message keep an empty or blank-padded answer visible when a row fails.
    EXPECT_EQ(ParseDesignator(c.answer, c.count), c.chosen) << '"' << c.answer << "\" of " << c.count;
  }
}

// Three answers are refused and the fourth, "1\r", counts as 1 once its carriage return is
// dropped. The refused answer is echoed directly before the message with no blank between them,
// and the prompt is written again ahead of each read.
TEST(ChooseByDesignatorTest, RepeatsThePromptUntilAnAnswerFits) {
  ScriptedInput input({"x", "-1", "2", "1\r", "0"});
  std::ostringstream out;
  EXPECT_EQ(ChooseByDesignator(2, "pick:\n", input, out), 1u);
  EXPECT_EQ(out.str(),
            "pick:\nxis not a valid selection, please select again\n"
            "pick:\n-1is not a valid selection, please select again\n"
            "pick:\n2is not a valid selection, please select again\n"
            "pick:\n");
  EXPECT_EQ(input.Left(), 1u);  // nothing read past the answer
}

// "1\r\r" loses its last carriage return and is still "1\r", which is no number. It is echoed in
// that shortened form, and the next answer, "0", is taken.
TEST(ChooseByDesignatorTest, OnlyOneCarriageReturnIsDropped) {
  ScriptedInput input({"1\r\r", "0"});
  std::ostringstream out;
  EXPECT_EQ(ChooseByDesignator(2, "pick:\n", input, out), 0u);
  EXPECT_EQ(out.str(), "pick:\n1\ris not a valid selection, please select again\npick:\n");
}

// The prompt comes before the read, so the output ends with a second "pick:" that got no answer.
// The end of input has to come back as an error, or the loop would repeat forever.
TEST(ChooseByDesignatorTest, EndOfInputStopsTheChoice) {
  ScriptedInput input({"9"});
  std::ostringstream out;
  auto chosen = ChooseByDesignator(2, "pick:\n", input, out);
  // The test must stop here if a choice was made, because the error may be read only when there is
  // no value.
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "No selection made: standard input has ended");
  EXPECT_EQ(out.str(), "pick:\n9is not a valid selection, please select again\npick:\n");
}

TEST(VerificationAddressTest, OnlyWebAddressesReachTheBrowser) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://id.example/activate?user_code=AB-CD", true},
      {"HTTP://id.example/activate", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"https:/id.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // A new browser for each row keeps URLs recorded by earlier rows out of the comparison.
    RecordingBrowser browser;
    std::ostringstream out;
    EXPECT_TRUE(ShowVerificationAddress(c.url, false, browser, out));
    EXPECT_EQ(browser.opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
    EXPECT_EQ(out.str(),
              "Check your browser to authenticate. If your browser does not open, please copy and paste the "
              "following URL into your browser: " +
                  std::string(c.url) + "\n");
  }
}

TEST(VerificationAddressTest, NoBrowserOnlyShowsTheAddress) {
  RecordingBrowser browser;
  std::ostringstream out;
  // The third argument turns the browser off. The result is then false, and a different sentence
  // shows the address.
  EXPECT_FALSE(ShowVerificationAddress("https://id.example/activate", true, browser, out));
  EXPECT_THAT(browser.opened, ::testing::IsEmpty());
  EXPECT_EQ(out.str(), "Please go to https://id.example/activate to authenticate.\n");
}

// A desktop without an opener: the address is shown as without a browser.
TEST(VerificationAddressTest, AnOpenerThatCannotStartIsSaidAndTheAddressShown) {
  RecordingBrowser browser;
  // The browser is wanted here but fails to start, so the result is false as with the browser
  // turned off, and one extra line tells the user why.
  browser.startable = false;
  std::ostringstream out;
  EXPECT_FALSE(ShowVerificationAddress("https://id.example/activate", false, browser, out));
  EXPECT_EQ(out.str(), "Could not open a browser.\nPlease go to https://id.example/activate to authenticate.\n");
}

// A browser is opened only where the user can see it: a graphical session
// that is not reached over SSH.
TEST(GraphicalSessionTest, NeedsADisplayAndNoRemoteSession) {
  using Vars = std::map<std::string, std::string>;
  // One display variable is enough, and one SSH variable is enough to rule the session out. An
  // empty value counts as unset for both kinds: an empty DISPLAY gives no display, and empty SSH
  // variables do not make the session remote.
  const std::pair<Vars, bool> cases[] = {
      {{}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"DISPLAY", ""}}, false},
      {{{"DISPLAY", ":0"}, {"SSH_CONNECTION", "10.0.0.2 50000 10.0.0.1 22"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"SSH_TTY", "/dev/pts/3"}}, false},
      {{{"DISPLAY", "localhost:10.0"}, {"SSH_CONNECTION", ""}, {"SSH_TTY", ""}}, true},
      {{{"SSH_TTY", "/dev/pts/3"}}, false},
  };
  for (const auto& [vars, graphical] : cases) {
    // This answers as getenv does, with a null pointer for a missing name and an empty string for
    // an empty value, so the two cases reach the code separately. The pointer refers into the
    // row's map, which outlives the call.
    const auto lookup = [&vars](const char* name) -> const char* {
      auto found = vars.find(name);
      return found == vars.end() ? nullptr : found->second.c_str();
    };
    std::string shown;
    for (const auto& [name, value] : vars) shown += name + "=" + value + " ";
    EXPECT_EQ(cli::GraphicalSession(lookup), graphical) << shown;
  }
}

// A browser name may stand anywhere in the string and in any case, as "FIREFOX/115" shows. An
// empty string names no browser.
TEST(DetectBrowserTest, NamesOfDesktopBrowsersInAnyCase) {
  EXPECT_TRUE(detectBrowser("Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36"));
  EXPECT_TRUE(detectBrowser("FIREFOX/115"));
  EXPECT_TRUE(detectBrowser("Mozilla/4.0 (compatible; MSIE 8.0; Trident/4.0)"));
  EXPECT_FALSE(detectBrowser("curl/8.5.0"));
  EXPECT_FALSE(detectBrowser(""));
}

}  // namespace
}  // namespace kesu::cmd::login
