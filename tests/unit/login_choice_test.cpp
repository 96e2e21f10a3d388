// The login's two moments of user interaction: picking an entry by its
// integer designator, and being shown (and maybe sent to) the verification
// address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST(ParseDesignatorTest, AcceptsOnlyANumberOfTheList) {
  struct Case {
    const char* answer;
    size_t count;
    std::optional<size_t> chosen;
  };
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
    EXPECT_EQ(ParseDesignator(c.answer, c.count), c.chosen) << '"' << c.answer << "\" of " << c.count;
  }
}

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

TEST(ChooseByDesignatorTest, OnlyOneCarriageReturnIsDropped) {
  ScriptedInput input({"1\r\r", "0"});
  std::ostringstream out;
  EXPECT_EQ(ChooseByDesignator(2, "pick:\n", input, out), 0u);
  EXPECT_EQ(out.str(), "pick:\n1\ris not a valid selection, please select again\npick:\n");
}

TEST(ChooseByDesignatorTest, EndOfInputStopsTheChoice) {
  ScriptedInput input({"9"});
  std::ostringstream out;
  auto chosen = ChooseByDesignator(2, "pick:\n", input, out);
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
    RecordingBrowser browser;
    std::ostringstream out;
    ShowVerificationAddress(c.url, false, browser, out);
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
  ShowVerificationAddress("https://id.example/activate", true, browser, out);
  EXPECT_THAT(browser.opened, ::testing::IsEmpty());
  EXPECT_EQ(out.str(), "Please go to https://id.example/activate to authenticate.\n");
}

TEST(DetectBrowserTest, NamesOfDesktopBrowsersInAnyCase) {
  EXPECT_TRUE(detectBrowser("Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36"));
  EXPECT_TRUE(detectBrowser("FIREFOX/115"));
  EXPECT_TRUE(detectBrowser("Mozilla/4.0 (compatible; MSIE 8.0; Trident/4.0)"));
  EXPECT_FALSE(detectBrowser("curl/8.5.0"));
  EXPECT_FALSE(detectBrowser(""));
}

}  // namespace
}  // namespace kesu::cmd::login
