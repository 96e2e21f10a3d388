// The upload progress line: its text, redrawing in place, erasing, and
// silence when standard error is not a terminal.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/push/progress.hpp"

namespace kesu::cmd::push {
namespace {

using namespace std::chrono_literals;

TEST(FormatProgressTest, AmountsAndRate) {
  struct Case {
    uint64_t sent, total;
    double seconds;
    const char* line;
  };
  // Units are decimal, with 1500 bytes shown as 1.5 kB. The rate is the amount sent over the
  // elapsed time, 3.21 GB / 4 s = 802.5 MB/s, and it is left out when no time has passed.
  const Case cases[] = {
      {0, 999, 0, "Uploading 0 B / 999 B"},
      {1500, 2'000'000, 1, "Uploading 1.5 kB / 2.0 MB (1.5 kB/s)"},
      {5'000'000, 10'000'000, 2, "Uploading 5.0 MB / 10.0 MB (2.5 MB/s)"},
      {3'210'000'000, 3'210'000'000, 4, "Uploading 3.2 GB / 3.2 GB (802.5 MB/s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProgress(c.sent, c.total, c.seconds), c.line);
}

TEST(ProgressLineTest, RedrawsInPlaceAtMostTenTimesASecondThenErases) {
  std::ostringstream out;
  const auto t0 = ProgressLine::Clock::time_point{} + 1h;
  {
    ProgressLine line(out, true);
    line.Update(1000, 10'000'000, t0);
    line.Update(2000, 10'000'000, t0 + 50ms);  // too soon: not drawn
    line.Update(5'000'000, 10'000'000, t0 + 2s);
    line.Update(10'000'000, 10'000'000, t0 + 2s + 1ms);  // the last byte is drawn at once
    line.Update(10'000'000, 10'000'000, t0 + 2s + 2ms);  // waiting for the answer: not again so soon
    line.Clear();
    // Rates count from the first update: 5 MB over 2 s, then 10 MB over 2.001 s, which rounds to
    // 5.0. Clearing overwrites the 38 characters of the last line with spaces and returns the
    // cursor.
    EXPECT_EQ(out.str(),
              "\rUploading 1.0 kB / 10.0 MB"
              "\rUploading 5.0 MB / 10.0 MB (2.5 MB/s)"
              "\rUploading 10.0 MB / 10.0 MB (5.0 MB/s)"
              "\r" +
                  std::string(38, ' ') + "\r");
    // Emptying the stream here makes anything the destructor writes visible to the check after the
    // block.
    out.str("");
  }
  EXPECT_EQ(out.str(), "") << "nothing left to erase";
}

TEST(ProgressLineTest, ShorterLineCoversTheRestOfTheOld) {
  std::ostringstream out;
  const auto t0 = ProgressLine::Clock::time_point{} + 1h;
  ProgressLine line(out, true);
  // One byte short of a megabyte still uses the smaller unit and rounds up to 1000.0 kB.
  line.Update(999'999, 1'000'000, t0);
  line.Update(1'000'000, 1'000'000, t0 + 10s);
  EXPECT_EQ(out.str(), "\rUploading 1000.0 kB / 1.0 MB\rUploading 1.0 MB / 1.0 MB (100.0 kB/s)");
  out.str("");
  line.Update(1'000'000, 1'000'000, t0 + 20s);
  // 50.0 kB/s is one character shorter than 100.0 kB/s, so a single trailing space covers the old
  // closing bracket.
  EXPECT_EQ(out.str(), "\rUploading 1.0 MB / 1.0 MB (50.0 kB/s) ");
}

TEST(ProgressLineTest, SilentWhenNotATerminal) {
  std::ostringstream out;
  {
    ProgressLine line(out, false);
    line.Update(1, 2);
    line.Update(2, 2);
    line.Clear();
  }
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kesu::cmd::push
