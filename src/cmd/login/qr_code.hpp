// The verification address as a QR code drawn with text, so that a phone can
// open it when the login runs where no browser can.
#pragma once

#include <string>
#include <string_view>

namespace kesu::cmd::login {

// Quiet zone around the code, in modules.
inline constexpr int kQrMargin = 2;

// `text` as a QR code for a terminal: two rows of modules per line of half
// blocks, dark on an explicitly light background (so the code reads the same
// on dark and light terminals), each line ending in a colour reset and a
// line feed. Empty when the text cannot be encoded (too long) or the encoder
// library is not installed.
std::string QrCodeText(std::string_view text);

}  // namespace kesu::cmd::login
