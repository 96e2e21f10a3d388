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
//
// Input may also arrive in pieces. The scanner then stops wherever it would
// have to look past the bytes it has (inside a token, or where a number might
// go on), keeps its state and the unfinished token, and carries on with the
// next piece; every decision is made on the same bytes as for the whole
// input, so text and errors are the same however the input is cut.
#include "hub/reindent.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace kesu::hub {
namespace {

constexpr size_t kIndentWidth = 4;
constexpr size_t kStreamChunk = 64 * 1024;
constexpr size_t kOutputBlock = 1 << 20;
// A scan that stopped for want of input: the token continues in the next piece.
constexpr size_t kNeedMore = std::numeric_limits<size_t>::max();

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

// Text kept in memory as a list of blocks, so that growing it never copies
// what is already there (a reallocated string would hold both for a moment).
// A line break is kept as the byte 0x01 and the depth (LEB128), and the
// indentation is only written out by WriteTo: kept whole, the blanks of a
// deeply nested answer could outweigh its tokens. 0x01 never occurs in good
// JSON text (control bytes may not appear in strings or between tokens).
class BlockOutput {
 public:
  static constexpr char kLineMark = '\x01';

  BlockOutput() { current_.reserve(kOutputBlock); }
  void Token(std::string_view token) {
    current_.append(token);
    size_ += token.size();
  }
  void Byte(char c) {
    current_.push_back(c);
    ++size_;
  }
  void Colon() {
    current_.append(": ");
    size_ += 2;
  }
  void Newline(size_t depth) {
    current_.push_back(kLineMark);
    size_ += 1 + depth * kIndentWidth;
    for (size_t rest = depth;; rest >>= 7) {
      current_.push_back(static_cast<char>((rest & 0x7f) | (rest > 0x7f ? 0x80 : 0)));
      if (rest <= 0x7f) break;
    }
    if (current_.size() >= kOutputBlock - kOutputBlock / 8) {
      full_.push_back(std::move(current_));
      current_ = std::string();
      current_.reserve(kOutputBlock);
    }
  }
  void WriteTo(std::ostream& out) const {
    std::string buffer;
    buffer.reserve(kStreamChunk + kStreamChunk / 4);
    auto flush = [&] {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    };
    auto expand = [&](std::string_view block) {
      while (!block.empty()) {
        const size_t mark = block.find(kLineMark);
        const std::string_view text = block.substr(0, mark);
        if (text.size() >= kStreamChunk) {  // a long token goes out as it is
          flush();
          out.write(text.data(), static_cast<std::streamsize>(text.size()));
        } else {
          buffer.append(text);
        }
        if (mark == std::string_view::npos) break;
        size_t depth = 0, at = mark + 1;
        for (int shift = 0; at < block.size(); shift += 7) {
          const auto byte = static_cast<unsigned char>(block[at++]);
          depth |= static_cast<size_t>(byte & 0x7f) << shift;
          if ((byte & 0x80) == 0) break;
        }
        buffer.push_back('\n');
        buffer.append(depth * kIndentWidth, ' ');
        block.remove_prefix(at);
        if (buffer.size() >= kStreamChunk) flush();
      }
    };
    for (const auto& block : full_) expand(block);
    expand(current_);
    flush();
  }
  size_t Size() const { return size_; }
  void Clear() {
    full_.clear();
    current_ = std::string();
    size_ = 0;
  }

 private:
  std::vector<std::string> full_;
  std::string current_;
  size_t size_ = 0;  // of the text as written out
};

enum class Outcome { Done, NeedMore };

template <class Output>
class Reindenter {
 public:
  explicit Reindenter(Output& out) : out_(out) {}
  Reindenter(std::string_view in, Output& out) : in_(in), out_(out) {}

  std::expected<void, std::string> Run() {
    auto done = Resume(in_, true);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  }

  // Scans `in` from its start, where the previous call stopped. Without
  // `final` more input follows: the scan then stops with NeedMore at the
  // start of a token it cannot finish, and Consumed() tells how far it got.
  std::expected<Outcome, std::string> Resume(std::string_view in, bool final) {
    in_ = in;
    pos_ = 0;
    final_ = final;
    for (;;) {
      if (step_ == Step::EndValue) {
        if (levels_.empty()) return finishTop();
        skipSpace();
        if (atEnd()) return final_ ? unexpectedEnd() : std::expected<Outcome, std::string>(Outcome::NeedMore);
        auto next = afterValue(in_[pos_]);
        if (!next) return std::unexpected(std::move(next.error()));
        step_ = *next;
        continue;
      }

      skipSpace();
      if (atEnd()) return final_ ? unexpectedEnd() : std::expected<Outcome, std::string>(Outcome::NeedMore);
      const char c = in_[pos_];
      if ((step_ == Step::BeginValueOrEmpty && c == ']') || (step_ == Step::BeginKeyOrEmpty && c == '}')) {
        close(c);
        step_ = Step::EndValue;
        continue;
      }
      if ((step_ == Step::BeginKeyOrEmpty || step_ == Step::BeginKey) && c != '"') {
        return invalid(c, "looking for beginning of object key string");
      }
      auto next = value(c);
      if (!next) return std::unexpected(std::move(next.error()));
      if (*next == Step::NeedMore) return Outcome::NeedMore;
      step_ = *next;
    }
  }

  size_t Consumed() const { return pos_; }

 private:
  enum class Step { BeginValue, BeginValueOrEmpty, BeginKeyOrEmpty, BeginKey, EndValue, NeedMore };
  enum class Level : char { ObjectKey, ObjectValue, Array };

  bool atEnd() const { return pos_ >= in_.size(); }
  void skipSpace() {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
  }
  // The byte at `p`, or the blank that stands for the end of the input.
  unsigned char at(size_t p) const { return p < in_.size() ? static_cast<unsigned char>(in_[p]) : ' '; }
  // Whether the byte at `p` is still to come.
  bool starved(size_t p) const { return !final_ && p >= in_.size(); }

  void indent() {
    if (needIndent_) {
      needIndent_ = false;
      out_.Newline(++depth_);
    }
  }

  std::expected<Step, std::string> open(char c, Level level, Step next) {
    indent();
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
    if (*end == kNeedMore) return Step::NeedMore;
    indent();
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

  std::expected<Outcome, std::string> finishTop() {
    for (size_t p = pos_; p < in_.size(); ++p) {
      if (!isSpace(in_[p])) return invalid(in_[p], "after top-level value");
    }
    out_.Token(in_.substr(pos_));
    pos_ = in_.size();
    return final_ ? Outcome::Done : Outcome::NeedMore;
  }

  std::expected<size_t, std::string> scanString() const {
    size_t p = pos_ + 1;
    const size_t n = in_.size();
    for (;;) {
      while (p < n && kPlainStringByte[static_cast<unsigned char>(in_[p])]) ++p;
      if (p >= n) return final_ ? unexpectedEnd() : std::expected<size_t, std::string>(kNeedMore);
      const unsigned char c = in_[p];
      if (c == '"') return p + 1;
      if (c != '\\') return invalid(c, "in string literal");
      if (starved(++p)) return kNeedMore;
      const unsigned char escape = at(p);
      if (escape == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (starved(++p)) return kNeedMore;
          if (!isHex(static_cast<char>(at(p)))) return invalid(at(p), "in \\u hexadecimal character escape");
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

  // A number may go on as long as digits, a point or an exponent follow, so
  // one that reaches the end of an unfinished input waits for more.
  std::expected<size_t, std::string> scanNumber() const {
    size_t p = pos_;
    if (in_[p] == '-') {
      ++p;
      if (starved(p)) return kNeedMore;
      if (!isDigit(static_cast<char>(at(p)))) return invalid(at(p), "in numeric literal");
    }
    if (in_[p] == '0') {
      ++p;
    } else {
      while (p < in_.size() && isDigit(in_[p])) ++p;
    }
    if (starved(p)) return kNeedMore;
    if (p < in_.size() && in_[p] == '.') {
      ++p;
      if (starved(p)) return kNeedMore;
      if (!isDigit(static_cast<char>(at(p)))) return invalid(at(p), "after decimal point in numeric literal");
      while (p < in_.size() && isDigit(in_[p])) ++p;
    }
    if (starved(p)) return kNeedMore;
    if (p < in_.size() && (in_[p] == 'e' || in_[p] == 'E')) {
      ++p;
      if (starved(p)) return kNeedMore;
      if (p < in_.size() && (in_[p] == '+' || in_[p] == '-')) ++p;
      if (starved(p)) return kNeedMore;
      if (!isDigit(static_cast<char>(at(p)))) return invalid(at(p), "in exponent of numeric literal");
      while (p < in_.size() && isDigit(in_[p])) ++p;
    }
    if (starved(p)) return kNeedMore;
    return p;
  }

  std::expected<size_t, std::string> scanLiteral(std::string_view word) const {
    size_t p = pos_ + 1;
    for (size_t i = 1; i < word.size(); ++i, ++p) {
      if (starved(p)) return kNeedMore;
      if (at(p) != static_cast<unsigned char>(word[i])) {
        return invalid(at(p), "in literal " + std::string(word) + " (expecting '" + word[i] + "')");
      }
    }
    return p;
  }

  std::string_view in_;
  Output& out_;
  size_t pos_ = 0;
  bool final_ = true;
  Step step_ = Step::BeginValue;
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

// A token cut by the end of a piece is kept and scanned again from its start
// once more input is there. A long token (a large string) is only retried
// once the kept bytes have doubled, so that rescanning it costs linear time.
struct ReindentStream::State {
  BlockOutput out;
  Reindenter<BlockOutput> reindenter{out};
  std::string kept;
  size_t retryAt = 0;
  std::optional<std::string> error;
  bool finished = false;

  // Scans `in` (the kept bytes, or a new piece when none are kept); keeps
  // what was not consumed.
  void scan(std::string_view in, bool final) {
    auto outcome = reindenter.Resume(in, final);
    if (!outcome) {
      error = std::move(outcome.error());
      kept = std::string();
      out.Clear();
      return;
    }
    const size_t consumed = std::min(reindenter.Consumed(), in.size());
    if (in.data() == kept.data()) {
      kept.erase(0, consumed);
    } else {
      kept.assign(in.substr(consumed));
    }
    retryAt = kept.size() >= 4096 ? 2 * kept.size() : 0;
  }
};

ReindentStream::ReindentStream() : state_(std::make_unique<State>()) {}
ReindentStream::~ReindentStream() = default;

void ReindentStream::Feed(std::string_view piece) {
  State& s = *state_;
  if (s.error || s.finished || piece.empty()) return;
  if (s.kept.empty()) {
    s.scan(piece, false);
    return;
  }
  s.kept.append(piece);
  if (s.kept.size() >= s.retryAt) s.scan(s.kept, false);
}

std::expected<void, std::string> ReindentStream::Finish() {
  State& s = *state_;
  if (!s.finished && !s.error) {
    s.finished = true;
    s.scan(s.kept, true);
    s.kept = std::string();
  }
  if (s.error) return std::unexpected(*s.error);
  return {};
}

void ReindentStream::WriteTo(std::ostream& out) const { state_->out.WriteTo(out); }

size_t ReindentStream::Size() const { return state_->out.Size(); }

// Checking first and then streaming keeps a large answer from being held twice
// in memory, and still prints nothing for invalid JSON.
std::expected<void, std::string> PrintJson(std::ostream& out, std::string_view body) {
  if (auto valid = ValidateJson(body); !valid) return valid;
  if (auto printed = ReindentTo(body, out); !printed) return printed;
  out << '\n';
  return {};
}

}  // namespace kesu::hub
