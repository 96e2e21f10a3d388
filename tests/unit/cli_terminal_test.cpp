// Values from the hub shown on a terminal: control characters escaped there,
// passed through unchanged elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "cli/terminal.hpp"
#include "support/fake_io.hpp"

namespace kesu::cli {
namespace {

TEST(EscapeControls, ShowsC0AndC1ControlsButTab) {
  const std::pair<std::string, std::string> cases[] = {
      {"pump 1", "pump 1"},
      {"\x1b]0;owned\x07x", "\\x1b]0;owned\\x07x"},
      {"a\tb", "a\tb"},
      {"a\r\nb\x7f", "a\\x0d\\x0ab\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\x9b31m"},                                      // U+009B, the one-character CSI
      {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // printable non-ASCII stays
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& [input, shown] : cases) EXPECT_EQ(EscapeControls(input), shown) << input;
}

TEST(ShownOnTerminal, EscapesOnlyWhenStandardOutputIsATerminal) {
  test::FakeIo fake;
  EXPECT_EQ(ShownOnTerminal(fake.io, "pump\x1b[2J"), "pump\x1b[2J");
  fake.io.outIsTerminal = true;
  EXPECT_EQ(ShownOnTerminal(fake.io, "pump\x1b[2J"), "pump\\x1b[2J");
  fake.io.outIsTerminal = false;
  fake.io.errIsTerminal = true;  // standard error's terminal is not where the value goes
  EXPECT_EQ(ShownOnTerminal(fake.io, "pump\x1b[2J"), "pump\x1b[2J");
}

}  // namespace
}  // namespace kesu::cli
