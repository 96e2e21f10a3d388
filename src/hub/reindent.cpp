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
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <vector>

namespace kesu::hub {
namespace {

constexpr size_t kIndentWidth = 4;
constexpr size_t kStreamChunk = 64 * 1024;
constexpr size_t kFirstOutputBlock = 64 * 1024;
constexpr size_t kOutputBlock = 4 << 20;
constexpr size_t kWriteBuffer = 256 * 1024;
// Where a line ends in text kept for later: the byte 0x01 and the depth (see BlockOutput).
constexpr char kLineMark = '\x01';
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

// The first byte at or after `p` that ends a plain run of string text (a
// quote, a backslash or a control byte), or `end`. Eight bytes are looked at
// at once: for each kind of byte, the lowest byte flagged by the subtraction
// below is a true match (a borrow only runs upwards from a byte that matched),
// so the lowest flag of the three is the first byte that ends the run.
const char* skipPlainString(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
      const uint64_t hits =
          (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word)) & kHigh;
      if (hits != 0) return p + (std::countr_zero(hits) >> 3);
      p += 8;
    }
  }
  while (p < end && kPlainStringByte[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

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

[[gnu::cold, gnu::noinline]] std::unexpected<std::string> invalid(unsigned char c, std::string_view context) {
  return std::unexpected("invalid character " + quoteChar(c) + " " + std::string(context));
}

[[gnu::cold, gnu::noinline]] std::unexpected<std::string> unexpectedEnd() {
  return std::unexpected(std::string("unexpected end of JSON input"));
}

// Output policies: nothing (validation), text in one string, text handed to
// a stream in chunks, or text kept in blocks. The writing ones fill a buffer
// through a raw pointer; `MakeRoom` (out of line) is called only when the
// buffer cannot take the next piece.
struct NoOutput {
  void Token(std::string_view) {}
  void Byte(char) {}
  void Newline(size_t) {}
  void Colon() {}
};

template <class Derived>
class RawOutput {
 public:
  void Token(std::string_view token) {
    if (token.empty()) return;
    char* p = room(token.size());
    std::memcpy(p, token.data(), token.size());
    at_ = p + token.size();
  }
  void Byte(char c) {
    char* p = room(1);
    *p = c;
    at_ = p + 1;
  }
  void Colon() {
    char* p = room(2);
    p[0] = ':';
    p[1] = ' ';
    at_ = p + 2;
  }

 protected:
  // The newline and the blanks of a line `depth` levels deep.
  void writeLine(size_t depth) {
    const size_t blanks = depth * kIndentWidth;
    char* p = room(blanks + 1);
    *p = '\n';
    std::memset(p + 1, ' ', blanks);
    at_ = p + 1 + blanks;
  }
  char* room(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) static_cast<Derived*>(this)->MakeRoom(n);
    return at_;
  }

  char* at_ = nullptr;
  char* end_ = nullptr;
};

// The whole text in one string, grown by doubling.
class StringOutput : public RawOutput<StringOutput> {
 public:
  StringOutput(std::string& text, size_t capacity) : text_(text) { resize(std::max<size_t>(capacity, 64)); }
  void Newline(size_t depth) { writeLine(depth); }
  [[gnu::noinline]] void MakeRoom(size_t n) { resize(std::max(2 * text_.size(), used() + n)); }
  // Cuts the string to the text written.
  void Finish() { text_.resize(used()); }

 private:
  size_t used() const { return static_cast<size_t>(at_ - text_.data()); }
  void resize(size_t size) {
    const size_t kept = text_.empty() ? 0 : used();
    text_.resize_and_overwrite(size, [](char*, size_t n) { return n; });
    at_ = text_.data() + kept;
    end_ = text_.data() + text_.size();
  }

  std::string& text_;
};

// Text handed to a stream whenever a chunk's worth has gathered at a line end.
class StreamOutput : public RawOutput<StreamOutput> {
 public:
  explicit StreamOutput(std::ostream& stream) : stream_(stream) { grow(2 * kStreamChunk); }
  void Newline(size_t depth) {
    writeLine(depth);
    if (static_cast<size_t>(at_ - buffer_.get()) >= kStreamChunk) Flush();
  }
  [[gnu::noinline]] void MakeRoom(size_t n) {
    Flush();
    if (n > capacity_) grow(n);
  }
  void Flush() {
    stream_.write(buffer_.get(), at_ - buffer_.get());
    at_ = buffer_.get();
  }

 private:
  void grow(size_t capacity) {
    buffer_.reset(new char[capacity]);
    capacity_ = capacity;
    at_ = buffer_.get();
    end_ = at_ + capacity;
  }

  std::ostream& stream_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
};

// Copies text from `p` to `at` up to the next line mark (or `stop`),
// flushing the buffer whenever it reaches `end`; returns where it stopped.
// Eight bytes are moved at once and searched for the mark; the lowest byte
// the subtraction flags is the first mark (see skipPlainString).
template <class Flush>
const char* copyUntilMark(const char* p, const char* stop, char*& at, char* end, Flush& flush) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    for (;;) {
      if (stop - p < 8) break;
      if (end - at < 8) flush();
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      std::memcpy(at, &word, sizeof word);
      const uint64_t marks = word ^ (kOnes * kLineMark);
      const uint64_t hits = (marks - kOnes) & ~marks & kHigh;
      if (hits != 0) {
        const auto n = static_cast<size_t>(std::countr_zero(hits) >> 3);
        at += n;
        return p + n;
      }
      p += 8;
      at += 8;
    }
  }
  for (; p < stop && *p != kLineMark; ++p) {
    if (at == end) flush();
    *at++ = *p;
  }
  return p;
}

// Text kept in memory as a list of blocks, so that growing it never copies
// what is already there (a reallocated string would hold both for a moment).
// A line break is kept as the byte 0x01 and the depth (LEB128), and the
// indentation is only written out by WriteTo: kept whole, the blanks of a
// deeply nested answer could outweigh its tokens. 0x01 never occurs in good
// JSON text (control bytes may not appear in strings or between tokens).
class BlockOutput : public RawOutput<BlockOutput> {
 public:
  BlockOutput() { open(0); }
  BlockOutput(const BlockOutput&) = delete;
  BlockOutput& operator=(const BlockOutput&) = delete;
  ~BlockOutput() { Clear(); }

  // Tokens and punctuation are kept as written; only a line end's size
  // differs between kept and written text, so only it is counted here.
  void Newline(size_t depth) {
    char* const mark = room(1 + 10);
    char* p = mark;
    *p++ = kLineMark;
    for (size_t rest = depth;; rest >>= 7) {
      *p++ = static_cast<char>((rest & 0x7f) | (rest > 0x7f ? 0x80 : 0));
      if (rest <= 0x7f) break;
    }
    lineGrowth_ += static_cast<std::ptrdiff_t>(1 + depth * kIndentWidth) - (p - mark);
    at_ = p;
  }
  // Closes the block (giving back what it did not use) and opens one that
  // takes at least `n` bytes.
  [[gnu::noinline]] void MakeRoom(size_t n) {
    close();
    open(n);
  }

  // Expands the line marks into a buffer of its own, written out whenever it
  // is full. Most lines are short: text is copied eight bytes at a time while
  // looking for the next mark, and an indentation of up to kBlankRun blanks is
  // one fixed-size copy (the buffer has room for stores past its end).
  void WriteTo(std::ostream& out) const {
    static constexpr size_t kBlankRun = 64;
    static constexpr std::array<char, kBlankRun> kBlanks = [] {
      std::array<char, kBlankRun> blanks{};
      blanks.fill(' ');
      return blanks;
    }();
    std::unique_ptr<char[]> buffer(new char[kWriteBuffer + kBlankRun]);
    char* const begin = buffer.get();
    char* const end = begin + kWriteBuffer;
    char* at = begin;
    auto flush = [&] {
      out.write(begin, at - begin);
      at = begin;
    };
    auto expand = [&](const char* p, const char* const stop) {
      for (;;) {
        p = copyUntilMark(p, stop, at, end, flush);
        if (p == stop) return;
        size_t depth = 0;
        for (int shift = 0; ++p < stop; shift += 7) {
          const auto byte = static_cast<unsigned char>(*p);
          depth |= static_cast<size_t>(byte & 0x7f) << shift;
          if ((byte & 0x80) == 0) break;
        }
        if (p < stop) ++p;
        if (static_cast<size_t>(end - at) < 1 + kBlankRun) flush();
        *at++ = '\n';
        size_t blanks = depth * kIndentWidth;
        if (blanks <= kBlankRun) {
          std::memcpy(at, kBlanks.data(), kBlankRun);
          at += blanks;
          continue;
        }
        while (blanks > 0) {
          if (at == end) flush();
          const size_t room = std::min(blanks, static_cast<size_t>(end - at));
          std::memset(at, ' ', room);
          at += room;
          blanks -= room;
        }
      }
    };
    for (const Block& block : full_) expand(block.data, block.data + block.size);
    expand(current_, at_);
    flush();
  }
  size_t Size() const { return static_cast<size_t>(static_cast<std::ptrdiff_t>(keptBytes()) + lineGrowth_); }
  void Clear() {
    for (const Block& block : full_) std::free(block.data);
    full_.clear();
    std::free(current_);
    current_ = at_ = end_ = nullptr;
    closedBytes_ = 0;
    lineGrowth_ = 0;
  }

 private:
  struct Block {
    char* data;
    size_t size;
  };

  // The first block is small, so that a small answer costs little; each
  // next one is larger, up to kOutputBlock.
  void open(size_t atLeast) {
    const size_t capacity = std::max(atLeast, nextCapacity_);
    nextCapacity_ = std::min(2 * nextCapacity_, kOutputBlock);
    current_ = static_cast<char*>(std::malloc(capacity));
    if (current_ == nullptr) throw std::bad_alloc();
    at_ = current_;
    end_ = current_ + capacity;
  }
  void close() {
    const auto used = static_cast<size_t>(at_ - current_);
    if (used == 0) {
      std::free(current_);
    } else {
      // Shrinking a large block in place gives its unused pages back.
      char* kept = static_cast<char*>(std::realloc(current_, used));
      full_.push_back({kept != nullptr ? kept : current_, used});
      closedBytes_ += used;
    }
    current_ = at_ = end_ = nullptr;
  }

  std::vector<Block> full_;
  char* current_ = nullptr;
  size_t keptBytes() const { return closedBytes_ + static_cast<size_t>(at_ - current_); }

  size_t nextCapacity_ = kFirstOutputBlock;
  size_t closedBytes_ = 0;  // in the full blocks
  // What the line ends add when written out (their blanks, less their marks).
  std::ptrdiff_t lineGrowth_ = 0;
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
    while (pos_ < in_.size() && isSpace(in_[pos_])) [[unlikely]]++ pos_;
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
      p = static_cast<size_t>(skipPlainString(in_.data() + p, in_.data() + n) - in_.data());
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
  StringOutput out(text, json.size() * 3 + 16);
  if (auto done = Reindenter(json, out).Run(); !done) return std::unexpected(std::move(done.error()));
  out.Finish();
  return text;
}

std::expected<void, std::string> ReindentTo(std::string_view json, std::ostream& stream) {
  StreamOutput out(stream);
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
