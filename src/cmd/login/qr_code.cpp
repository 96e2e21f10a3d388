// Each character cell holds two modules, one above the other: the upper half
// block for a dark module over a light one, the lower half block for the
// reverse, a full block for two dark ones, a blank for two light ones. The
// colours are set on every line (black on bright white) and reset at its end,
// so nothing leaks into the rest of the terminal. Outside the code's own
// modules, the quiet zone and a missing last row are light.
//
// The encoder library is opened on first use, so that a start of the program
// does not map it: only a login without a browser draws a code.
#include "cmd/login/qr_code.hpp"

#include <qrencode.h>

#include <memory>

#include "util/shared_library.hpp"

namespace kesu::cmd::login {
namespace {

struct Encoder {
  decltype(&QRcode_encodeString8bit) encode = nullptr;
  decltype(&QRcode_free) free = nullptr;
};

// The encoder's two entry points, or none when the library cannot be opened.
const Encoder& encoder() {
  static const Encoder found = [] {
    Encoder e;
    auto library = util::OpenSharedLibrary("libqrencode.so.4");
    if (!library) return e;
    if (!util::BindSymbol(*library, "QRcode_encodeString8bit", e.encode) ||
        !util::BindSymbol(*library, "QRcode_free", e.free)) {
      e = {};
    }
    return e;
  }();
  return found;
}

struct QrDeleter {
  void operator()(QRcode* code) const { encoder().free(code); }
};

constexpr std::string_view kColours = "\x1b[30;107m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kUpper = "\u2580", kLower = "\u2584", kFull = "\u2588", kNone = " ";

}  // namespace

std::string QrCodeText(std::string_view text) {
  if (!encoder().encode) return {};
  const std::string data(text);
  std::unique_ptr<QRcode, QrDeleter> code(encoder().encode(data.c_str(), 0, QR_ECLEVEL_L));
  if (!code) return {};
  const int width = code->width;
  const int size = width + 2 * kQrMargin;
  auto dark = [&](int row, int column) {
    row -= kQrMargin;
    column -= kQrMargin;
    if (row < 0 || column < 0 || row >= width || column >= width) return false;
    return (code->data[row * width + column] & 1) != 0;
  };
  std::string out;
  for (int row = 0; row < size; row += 2) {
    out.append(kColours);
    for (int column = 0; column < size; ++column) {
      const bool upper = dark(row, column), lower = dark(row + 1, column);
      out.append(upper ? (lower ? kFull : kUpper) : (lower ? kLower : kNone));
    }
    out.append(kReset).append("\n");
  }
  return out;
}

}  // namespace kesu::cmd::login
