// The QR code drawing read back module by module must be the code the
// encoder made, framed by the quiet zone, whatever the parity of its size.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <string>
#include <string_view>
#include <vector>

#include "cmd/login/qr_code.hpp"

namespace kesu::cmd::login {
namespace {

using Modules = std::vector<std::vector<bool>>;

// The drawing back to modules: each line gives two rows.
Modules readBack(std::string_view drawing, std::string* problem) {
  // The sequence sets black on bright white, so a painted half of a cell is a dark module and an
  // unpainted half a light one.
  constexpr std::string_view kColours = "\x1b[30;107m", kReset = "\x1b[0m\n";
  Modules rows;
  while (!drawing.empty()) {
    if (!drawing.starts_with(kColours)) {
      *problem = "a line without its colours";
      return {};
    }
    drawing.remove_prefix(kColours.size());
    std::vector<bool> upper, lower;
    while (!drawing.empty() && !drawing.starts_with(kReset)) {
      // Each character cell stacks two modules, listed here as upper and lower. The upper half
      // block, for example, is dark over light.
      const std::pair<std::string_view, std::pair<bool, bool>> cells[] = {
          {"\u2588", {true, true}}, {"\u2580", {true, false}}, {"\u2584", {false, true}}, {" ", {false, false}}};
      bool known = false;
      for (const auto& [glyph, pair] : cells) {
        if (!drawing.starts_with(glyph)) continue;
        upper.push_back(pair.first);
        lower.push_back(pair.second);
        drawing.remove_prefix(glyph.size());
        known = true;
        break;
      }
      if (!known) {
        *problem = "an unknown character";
        return {};
      }
    }
    if (!drawing.starts_with(kReset)) {
      *problem = "a line without its reset";
      return {};
    }
    drawing.remove_prefix(kReset.size());
    // Two rows are added per line, so the result has an even number of rows even when the drawing
    // covers an odd number.
    rows.push_back(upper);
    rows.push_back(lower);
  }
  return rows;
}

TEST(QrCodeText, DrawsTheEncodersModulesInsideTheQuietZone) {
  for (const std::string text : {"https://id.example/activate?user_code=ABCD-EFGH",
                                 "https://login.example.com/device?user_code=WXYZ-1234&client=kesu-cli-very-long"}) {
    // Version 0 lets the library pick the smallest symbol that holds the text.
    QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L);
    ASSERT_NE(code, nullptr);
    const int width = code->width, size = width + 2 * kQrMargin;
    // QR widths are odd (21, 25, 29 and so on) and two margins add an even number, so the last
    // text line has a lower half with no module. That half is expected as one extra light row: a
    // size of 33 gives 34 rows of 33.
    Modules expected(static_cast<size_t>(size + size % 2), std::vector<bool>(static_cast<size_t>(size), false));
    for (int y = 0; y < width; ++y) {
      // The lowest bit of a module byte is its colour. The higher bits describe the module's role
      // in the symbol and have to be masked off.
      for (int x = 0; x < width; ++x) expected[y + kQrMargin][x + kQrMargin] = (code->data[y * width + x] & 1) != 0;
    }
    QRcode_free(code);

    std::string problem;
    const Modules drawn = readBack(QrCodeText(text), &problem);
    EXPECT_EQ(problem, "") << text;
    EXPECT_EQ(drawn, expected) << text << " (width " << width << ")";
  }
}

// The largest symbol at level L holds 2953 bytes, so 4000 cannot be encoded and the answer is an
// empty string.
TEST(QrCodeText, NothingForTextTooLongToEncode) { EXPECT_EQ(QrCodeText(std::string(4000, 'x')), ""); }

}  // namespace
}  // namespace kesu::cmd::login
