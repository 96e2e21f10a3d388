#include "cli/terminal.hpp"

namespace kesu::cli {

std::string EscapeControls(std::string_view value) {
  constexpr char kHex[] = "0123456789abcdef";
  const auto escaped = [&](unsigned code) { return std::string{'\\', 'x', kHex[code >> 4], kHex[code & 0x0F]}; };
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += escaped(c);
    } else if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, in their UTF-8 form.
      out += escaped(static_cast<unsigned char>(value[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ShownOnTerminal(const Io& io, std::string_view value) {
  return io.outIsTerminal ? EscapeControls(value) : std::string(value);
}

}  // namespace kesu::cli
