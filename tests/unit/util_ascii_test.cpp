// The quick byte test that completion and the fleet cache run over every
// text: the same verdict as a plain loop, at every place in a word.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/ascii.hpp"

namespace kesu::util {
namespace {

bool plainLoop(std::string_view text, unsigned char a, unsigned char b, bool high) {
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == a || c == b || (high && c >= 0x80)) return true;
  }
  return false;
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

}  // namespace
}  // namespace kesu::util
