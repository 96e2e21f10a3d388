/*
 * Replaces terminal control characters with visible escapes, at two levels of strictness.
 * EscapeControls suits single values, since it also rewrites line feeds; EscapeTerminalControls
 * leaves the layout of longer text alone. The stream-based functions compare addresses with one
 * shared pointer, so SetTerminalOutput has to run before HubText or a HubTextStream is used.
 * HubTextStream then sends writes through TerminalSafeStream, whose buffer escapes them on the way
 * to the target.
 */
#include "cli/terminal.hpp"

namespace kesu::cli {

std::string EscapeControls(std::string_view value) {
  constexpr char kHex[] = "0123456789abcdef";
  // Each half of the byte picks one hex digit: 0x1B gives 1 and b, hence "\x1b".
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

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscaped(std::string& out, unsigned code) {
  out += "\\x";
  out += kHex[code >> 4];
  out += kHex[code & 0x0F];
}

bool isC1Second(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// Not owned, and compared by address alone; while it is null, no stream counts as the terminal.
const std::ostream* terminalOutput = nullptr;

}  // namespace

std::string EscapeTerminalControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      appendEscaped(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && isC1Second(static_cast<unsigned char>(text[i + 1]))) {
      // In this two-byte form the second byte equals the code point, so 0xC2 0x9B is shown as
      // "\x9b" and both bytes are consumed.
      appendEscaped(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string HubText(const std::ostream& out, std::string_view text) {
  return IsTerminalOutput(out) ? EscapeTerminalControls(text) : std::string(text);
}

HubTextStream::HubTextStream(std::ostream& out) : out_(out) {
  // Decided once, at construction; a later SetTerminalOutput does not change this stream.
  if (IsTerminalOutput(out)) safe_ = std::make_unique<TerminalSafeStream>(out);
}

void SetTerminalOutput(const std::ostream* out) { terminalOutput = out; }

bool IsTerminalOutput(const std::ostream& out) { return terminalOutput == &out; }

// Escapes as it goes, holding back a last 0xC2 until the byte after it shows
// whether it starts a C1 control.
class TerminalSafeStream::Buffer : public std::streambuf {
 public:
  explicit Buffer(std::ostream& target) : out_(target) {}
  ~Buffer() override { finish(); }

  void finish() {
    // With no byte to follow, the held 0xC2 begins no control and goes out unchanged. Clearing
    // held_ makes a second call harmless, which matters because both destructors end up here.
    if (held_) out_.put('\xC2');
    held_ = false;
    out_.flush();
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }

  std::streamsize xsputn(const char* data, std::streamsize size) override {
    std::string_view text(data, static_cast<size_t>(size));
    std::string piece;
    // After a write ending in 0xC2, a next write of 0x9B is joined to it and comes out as "\x9b".
    // An empty write just puts the byte back on hold.
    if (held_) {
      piece += '\xC2';
      held_ = false;
    }
    piece.append(text);
    if (!piece.empty() && static_cast<unsigned char>(piece.back()) == 0xC2) {
      piece.pop_back();
      held_ = true;
    }
    const std::string shown = EscapeTerminalControls(piece);
    out_.write(shown.data(), static_cast<std::streamsize>(shown.size()));
    // A held byte is counted as written, so the caller does not send it again.
    return size;
  }

  int sync() override {
    // The held byte stays back on a flush, since the next write may still complete the pair.
    out_.flush();
    return 0;
  }

 private:
  std::ostream& out_;
  bool held_ = false;
};

TerminalSafeStream::TerminalSafeStream(std::ostream& target)
    : std::ostream(nullptr), buffer_(std::make_unique<Buffer>(target)) {
  // The base class is built before buffer_ exists and starts with a null buffer, which sets
  // badbit; rdbuf installs the real one and clears that state.
  rdbuf(buffer_.get());
}

TerminalSafeStream::~TerminalSafeStream() { buffer_->finish(); }

}  // namespace kesu::cli
