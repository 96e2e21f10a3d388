// The quick byte tests that completion and the fleet cache run over every
// text: the same verdict and the same place as a plain loop, at every place
// in a word.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/ascii.hpp"

namespace kesu::util {
namespace {

size_t plainFind(std::string_view text, unsigned char a, unsigned char b, bool high) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == a || c == b || (high && c >= 0x80)) return i;
  }
  return std::string_view::npos;
}

bool plainLoop(std::string_view text, unsigned char a, unsigned char b, bool high) {
  return plainFind(text, a, b, high) != std::string_view::npos;
}

TEST(HasByteOf, AgreesWithAPlainLoop) {
  // Each byte of interest alone at every place of a 17-byte text (two words
  // and a tail), among bytes just beside it that must not count.
  for (const unsigned char special : {0x00, 0x1F, 0x7F, 0xC2, 0x80, 0xFF, 0x5C}) {
    for (size_t at = 0; at < 17; ++at) {
      std::string text(17, ' ');
      text[at] = static_cast<char>(special);
      for (const bool high : {false, true}) {
        EXPECT_EQ(HasByteOf(text, 0x7F, 0xC2, high), plainLoop(text, 0x7F, 0xC2, high))
            << int(special) << " at " << at << (high ? " high" : "");
        EXPECT_EQ(HasByteOf(text, '\\', '\\', high), plainLoop(text, '\\', '\\', high)) << int(special) << " at " << at;
      }
    }
  }
  EXPECT_FALSE(HasByteOf("1f0c8a52-0000-4000-8000-000000000001 pump-1 !~", 0x7F, 0xC2, true));
  // Random texts of every byte value.
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = static_cast<char>(0x20 + random() % 0xE0);
    if (random() % 4 == 0 && !text.empty()) text[random() % text.size()] = static_cast<char>(random() % 256);
    const bool high = random() % 2 == 0;
    ASSERT_EQ(HasByteOf(text, 0x7F, 0xC2, high), plainLoop(text, 0x7F, 0xC2, high)) << text;
  }
}

TEST(FindByteOf, FindsTheFirstOfSeveralAsAPlainLoopDoes) {
  // Two bytes of interest in one 24-byte text (three words), at every pair
  // of places: the first is found, whatever follows it in its word (a byte
  // just above a marked one is where a carry could mislead).
  const unsigned char specials[] = {0x00, 0x1F, 0x22, 0x5C, 0x7F, 0x80, 0xC2, 0xFF};
  for (const unsigned char first : specials) {
    for (const unsigned char second : specials) {
      for (size_t at = 0; at < 24; ++at) {
        for (size_t next = at; next < 24; ++next) {
          std::string text(24, '!');
          text[next] = static_cast<char>(second);
          text[at] = static_cast<char>(first);
          for (const bool high : {false, true}) {
            ASSERT_EQ(FindByteOf(text, '"', '\\', high), plainFind(text, '"', '\\', high))
                << int(first) << " at " << at << ", " << int(second) << " at " << next << (high ? " high" : "");
          }
        }
      }
    }
  }
  EXPECT_EQ(FindByteOf("", '"', '"', true), std::string_view::npos);
  EXPECT_EQ(FindByteOf("1f0c8a52-0000-4000-8000-000000000001\"", '"', '\\', true), 36u);
  std::mt19937 random(11);
  for (int n = 0; n < 20000; ++n) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = static_cast<char>(0x20 + random() % 0xE0);
    if (random() % 3 == 0 && !text.empty()) text[random() % text.size()] = static_cast<char>(random() % 256);
    const bool high = random() % 2 == 0;
    ASSERT_EQ(FindByteOf(text, '"', '\\', high), plainFind(text, '"', '\\', high)) << text;
  }
}

}  // namespace
}  // namespace kesu::util
