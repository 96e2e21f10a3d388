// Re-indenting JSON in one pass, without building a tree.
//
// The input is read token by token by a validating scanner. Tokens (strings,
// numbers, literals) are copied byte for byte, so escapes such as \u00e9 or \/
// and number spellings such as 1e5 or -0 survive. Layout rules: after "{" or
// "[" the first member or element starts a new line one level deeper; ","
// ends a line; ":" is followed by one blank; a closing bracket goes on its own
// line one level up, except that an empty container stays "{}" or "[]". White
// space before the first token is dropped, white space after the last token
// is copied as it is. Each level is four blanks; there is no line prefix.
//
// Errors read like a JSON reader's: "invalid character 'x' looking for
// beginning of value", "unexpected end of JSON input", ... The end of the
// input inside a token is reported as if a blank had followed, which is what
// the reader we mirror does.
#include "hub/reindent.hpp"

#include <array>
#include <iostream>
#include <vector>

namespace kesu::hub {
namespace {

constexpr size_t kIndentWidth = 4;
constexpr size_t kStreamChunk = 64 * 1024;

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes that may appear in a string literal without ending it or starting an escape.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 256; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

// The offending byte as the error text shows it: quoted, escaped the way a
// quote of a character literal does, a byte above 0x7F shown as the Latin-1
// character it would be.
std::string quoteChar(unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string out = "'";
  switch (c) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0xA1 || c == 0xAD) {  // not printable: control, no-break space, soft hyphen
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  out += '\'';
  return out;
}

std::unexpected<std::string> invalid(unsigned char c, std::string_view context) {
  return std::unexpected("invalid character " + quoteChar(c) + " " + std::string(context));
}

std::unexpected<std::string> unexpectedEnd() { return std::unexpected(std::string("unexpected end of JSON input")); }

// Output policies: nothing (validation), or text kept in a buffer that is
// optionally handed to a stream in chunks.
struct NoOutput {
  void Token(std::string_view) {}
  void Byte(char) {}
  void Newline(size_t) {}
  void Colon() {}
};

class TextOutput {
 public:
  TextOutput(std::string& buffer, std::ostream* stream) : buffer_(buffer), stream_(stream) {}
  void Token(std::string_view token) { buffer_.append(token); }
  void Byte(char c) { buffer_.push_back(c); }
  void Colon() { buffer_.append(": "); }
  void Newline(size_t depth) {
    buffer_.push_back('\n');
    buffer_.append(depth * kIndentWidth, ' ');
    if (stream_ != nullptr && buffer_.size() >= kStreamChunk) Flush();
  }
  void Flush() {
    if (stream_ == nullptr) return;
    stream_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  std::string& buffer_;
  std::ostream* stream_;
};

template <class Output>
class Reindenter {
 public:
  Reindenter(std::string_view in, Output& out) : in_(in), out_(out) {}

  std::expected<void, std::string> Run() {
    Step step = Step::BeginValue;
    for (;;) {
      if (step == Step::EndValue) {
        if (levels_.empty()) return finishTop();
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        auto next = afterValue(in_[pos_]);
        if (!next) return std::unexpected(std::move(next.error()));
        step = *next;
        continue;
      }

      skipSpace();
      if (atEnd()) return unexpectedEnd();
      const char c = in_[pos_];
      if ((step == Step::BeginValueOrEmpty && c == ']') || (step == Step::BeginKeyOrEmpty && c == '}')) {
        close(c);
        step = Step::EndValue;
        continue;
      }
      if ((step == Step::BeginKeyOrEmpty || step == Step::BeginKey) && c != '"') {
        return invalid(c, "looking for beginning of object key string");
      }
      if (needIndent_) {
        needIndent_ = false;
        out_.Newline(++depth_);
      }
      auto next = value(c);
      if (!next) return std::unexpected(std::move(next.error()));
      step = *next;
    }
  }

 private:
  enum class Step { BeginValue, BeginValueOrEmpty, BeginKeyOrEmpty, BeginKey, EndValue };
  enum class Level : char { ObjectKey, ObjectValue, Array };

  bool atEnd() const { return pos_ >= in_.size(); }
  void skipSpace() {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
  }
  // The byte at `p`, or the blank that stands for the end of the input.
  unsigned char at(size_t p) const { return p < in_.size() ? static_cast<unsigned char>(in_[p]) : ' '; }

  std::expected<Step, std::string> open(char c, Level level, Step next) {
    levels_.push_back(level);
    if (levels_.size() > kMaxJsonDepth) return invalid(c, kMaxDepthError);
    out_.Byte(c);
    needIndent_ = true;
    ++pos_;
    return next;
  }

  void close(char c) {
    levels_.pop_back();
    if (needIndent_) {
      needIndent_ = false;
    } else {
      out_.Newline(--depth_);
    }
    out_.Byte(c);
    ++pos_;
  }

  std::expected<Step, std::string> value(char c) {
    switch (c) {
      case '{':
        return open(c, Level::ObjectKey, Step::BeginKeyOrEmpty);
      case '[':
        return open(c, Level::Array, Step::BeginValueOrEmpty);
      case '"':
        return token(scanString());
      case 't':
        return token(scanLiteral("true"));
      case 'f':
        return token(scanLiteral("false"));
      case 'n':
        return token(scanLiteral("null"));
      default:
        if (c == '-' || isDigit(c)) return token(scanNumber());
        return invalid(c, "looking for beginning of value");
    }
  }

  // Copies the scanned token [pos_, end) to the output.
  std::expected<Step, std::string> token(std::expected<size_t, std::string> end) {
    if (!end) return std::unexpected(std::move(end.error()));
    out_.Token(in_.substr(pos_, *end - pos_));
    pos_ = *end;
    return Step::EndValue;
  }

  std::expected<Step, std::string> afterValue(char c) {
    Level& level = levels_.back();
    switch (level) {
      case Level::ObjectKey:
        if (c != ':') return invalid(c, "after object key");
        out_.Colon();
        level = Level::ObjectValue;
        ++pos_;
        return Step::BeginValue;
      case Level::ObjectValue:
        if (c == ',') {
          out_.Byte(',');
          out_.Newline(depth_);
          level = Level::ObjectKey;
          ++pos_;
          return Step::BeginKey;
        }
        if (c == '}') {
          close(c);
          return Step::EndValue;
        }
        return invalid(c, "after object key:value pair");
      case Level::Array:
        if (c == ',') {
          out_.Byte(',');
          out_.Newline(depth_);
          ++pos_;
          return Step::BeginValue;
        }
        if (c == ']') {
          close(c);
          return Step::EndValue;
        }
        return invalid(c, "after array element");
    }
    return unexpectedEnd();
  }

  std::expected<void, std::string> finishTop() {
    for (size_t p = pos_; p < in_.size(); ++p) {
      if (!isSpace(in_[p])) return invalid(in_[p], "after top-level value");
    }
    out_.Token(in_.substr(pos_));
    pos_ = in_.size();
    return {};
  }

  std::expected<size_t, std::string> scanString() const {
    size_t p = pos_ + 1;
    const size_t n = in_.size();
    for (;;) {
      while (p < n && kPlainStringByte[static_cast<unsigned char>(in_[p])]) ++p;
      if (p >= n) return unexpectedEnd();
      const unsigned char c = in_[p];
      if (c == '"') return p + 1;
      if (c != '\\') return invalid(c, "in string literal");
      const unsigned char escape = at(++p);
      if (escape == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (!isHex(static_cast<char>(at(++p)))) return invalid(at(p), "in \\u hexadecimal character escape");
        }
        ++p;
        continue;
      }
      switch (escape) {
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case '\\':
        case '/':
        case '"':
          ++p;
          continue;
        default:
          return invalid(escape, "in string escape code");
      }
    }
  }

  std::expected<size_t, std::string> scanNumber() const {
    size_t p = pos_;
    if (in_[p] == '-') {
      ++p;
      if (!isDigit(static_cast<char>(at(p)))) return invalid(at(p), "in numeric literal");
    }
    if (in_[p] == '0') {
      ++p;
    } else {
      while (p < in_.size() && isDigit(in_[p])) ++p;
    }
    if (p < in_.size() && in_[p] == '.') {
      ++p;
      if (!isDigit(static_cast<char>(at(p)))) return invalid(at(p), "after decimal point in numeric literal");
      while (p < in_.size() && isDigit(in_[p])) ++p;
    }
    if (p < in_.size() && (in_[p] == 'e' || in_[p] == 'E')) {
      ++p;
      if (p < in_.size() && (in_[p] == '+' || in_[p] == '-')) ++p;
      if (!isDigit(static_cast<char>(at(p)))) return invalid(at(p), "in exponent of numeric literal");
      while (p < in_.size() && isDigit(in_[p])) ++p;
    }
    return p;
  }

  std::expected<size_t, std::string> scanLiteral(std::string_view word) const {
    size_t p = pos_ + 1;
    for (size_t i = 1; i < word.size(); ++i, ++p) {
      if (at(p) != static_cast<unsigned char>(word[i])) {
        return invalid(at(p), "in literal " + std::string(word) + " (expecting '" + word[i] + "')");
      }
    }
    return p;
  }

  std::string_view in_;
  Output& out_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  bool needIndent_ = false;
  std::vector<Level> levels_;
};

}  // namespace

std::expected<std::string, std::string> Reindent(std::string_view json) {
  // Indentation can more than double the size; untouched reserve costs nothing.
  std::string text;
  text.reserve(json.size() * 3 + 16);
  TextOutput out(text, nullptr);
  if (auto done = Reindenter(json, out).Run(); !done) return std::unexpected(std::move(done.error()));
  return text;
}

std::expected<void, std::string> ReindentTo(std::string_view json, std::ostream& stream) {
  std::string buffer;
  buffer.reserve(kStreamChunk + kStreamChunk / 4);
  TextOutput out(buffer, &stream);
  auto done = Reindenter(json, out).Run();
  if (done) out.Flush();
  return done;
}

std::expected<void, std::string> ValidateJson(std::string_view json) {
  NoOutput out;
  return Reindenter(json, out).Run();
}

// Checking first and then streaming keeps a large answer from being held twice
// in memory, and still prints nothing for invalid JSON.
std::expected<void, std::string> PrintJson(std::string_view body) {
  if (auto valid = ValidateJson(body); !valid) return valid;
  if (auto printed = ReindentTo(body, std::cout); !printed) return printed;
  std::cout << '\n';
  return {};
}

}  // namespace kesu::hub
