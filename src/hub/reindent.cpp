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

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/processors.hpp"

namespace kesu::hub {
namespace {

constexpr size_t kIndentWidth = 4;
// Text is handed on once a chunk has gathered at a line end, from a buffer
// twice that size.
constexpr size_t kOutputChunk = 64 * 1024;
constexpr size_t kOutputBuffer = 2 * kOutputChunk;
// A text written in parts is handed to the writing thread in buffers of this
// size: fewer hand-overs, each of which may wake a thread.
constexpr size_t kPartBuffer = 256 * 1024;
// Blocks of input kept while it is checked.
constexpr size_t kFirstRawBlock = 64 * 1024;
constexpr size_t kRawBlock = 4 << 20;
// A scan that stopped for want of input: the token continues in the next piece.
constexpr size_t kNeedMore = std::numeric_limits<size_t>::max();

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The escapes of one letter after the backslash.
constexpr bool isShortEscape(char c) {
  return c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' || c == '\\' || c == '/' || c == '"';
}
constexpr bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes that may appear in a string literal without ending it or starting an escape.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 256; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

// The first byte at or after `p` that ends a plain run of string text (a
// quote, a backslash or a control byte), or `end`. Sixteen bytes are compared
// at once where the processor has SSE2; else eight: for each kind of byte,
// the lowest byte flagged by the subtraction below is a true match (a borrow
// only runs upwards from a byte that matched), so the lowest flag of the
// three is the first byte that ends the run.
const char* skipPlainString(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi8('"'), backslashes = _mm_set1_epi8('\\'), controls = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, backslashes)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(bytes, controls), bytes));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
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

// Output policies: nothing (validation), text in one string, or text handed
// on in buffers (to a stream, or to the thread that writes one). The writing
// ones fill a buffer through a raw pointer; `MakeRoom` (out of line) is
// called only when the buffer cannot take the next piece.
//
// The scanner's fast loop writes through a cursor of its own (Cursor, Limit,
// Reserve, FastLine, Commit) held in local variables, and hands it back
// before anything else writes.
struct NoOutput {
  static constexpr bool kWrites = false;
  void Token(std::string_view) {}
  void Token(std::string_view, const char*) {}
  void Byte(char) {}
  void Newline(size_t) {}
  void Colon() {}
  char* Cursor() const { return nullptr; }
  char* Limit() const { return nullptr; }
  void Reserve(char*&, char*&, size_t) {}
  void FastLine(char*&, char*&, size_t, std::ptrdiff_t&) {}
  void Commit(char*, std::ptrdiff_t) {}
};

constexpr size_t kShortToken = 32;

// The fast loop's room for one line break beside a token or a bracket:
// a line of up to kBlankLine bytes is one fixed-size store.
constexpr size_t kBlankLine = 64;
constexpr size_t kLineSlack = kBlankLine + 16;
constexpr std::array<char, kBlankLine> kNewlineAndBlanks = [] {
  std::array<char, kBlankLine> line{};
  line.fill(' ');
  line[0] = '\n';
  return line;
}();

// Writes the newline and the blanks of a line `depth` levels deep at `at`,
// which has room for max(kBlankLine, 1 + depth * kIndentWidth) bytes.
inline char* writeBlankLine(char* at, size_t depth) {
  const size_t size = 1 + depth * kIndentWidth;
  if (size <= kBlankLine) {
    std::memcpy(at, kNewlineAndBlanks.data(), kBlankLine);
  } else {
    *at = '\n';
    std::memset(at + 1, ' ', size - 1);
  }
  return at + size;
}

// Memory about to be filled, faulted in by one call rather than a fault per
// page (which costs far more, above all on a virtual machine). A hint: a
// system without it faults the pages in as they are written.
void populate(char* begin, size_t size) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = 4096;
  if (size < (256 << 10)) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(begin) + size) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)size;
#endif
}

template <class Derived>
class RawOutput {
 public:
  static constexpr bool kWrites = true;
  char* Cursor() const { return at_; }
  char* Limit() const { return end_; }
  // Makes room for `n` bytes at the cursor (at, end), which may move.
  [[gnu::noinline]] void Reserve(char*& at, char*& end, size_t n) {
    at_ = at;
    static_cast<Derived*>(this)->MakeRoom(n);
    at = at_;
    end = end_;
  }
  void FastLine(char*& at, char*&, size_t depth, std::ptrdiff_t&) { at = writeBlankLine(at, depth); }
  void Commit(char* at, std::ptrdiff_t) { at_ = at; }

  void Token(std::string_view token) {
    if (token.empty()) return;
    char* p = room(token.size());
    std::memcpy(p, token.data(), token.size());
    at_ = p + token.size();
  }
  // A short token read from input that goes on at least kShortToken bytes
  // past its start is copied as one fixed-size block (the bytes after it are
  // overwritten by what follows or never used).
  void Token(std::string_view token, const char* inputEnd) {
    if (token.size() <= kShortToken && inputEnd - token.data() >= static_cast<std::ptrdiff_t>(kShortToken) &&
        end_ - at_ >= static_cast<std::ptrdiff_t>(kShortToken)) {
      std::memcpy(at_, token.data(), kShortToken);
      at_ += token.size();
      return;
    }
    Token(token);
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
  void writeLine(size_t depth) { at_ = writeBlankLine(room(std::max(kBlankLine, 1 + depth * kIndentWidth)), depth); }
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

// Takes each full buffer of text: it may hand the buffer on and put another
// of the same size (or larger) in its place.
class BufferSink {
 public:
  virtual void Take(std::unique_ptr<char[]>& buffer, size_t size) = 0;

 protected:
  ~BufferSink() = default;
};

std::unique_ptr<char[]> newOutputBuffer(size_t capacity) {
  return std::unique_ptr<char[]>(new char[capacity + kBlankLine]);
}

// Writes each buffer to a stream and keeps it.
class StreamSink final : public BufferSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  void Take(std::unique_ptr<char[]>& buffer, size_t size) override {
    out_.write(buffer.get(), static_cast<std::streamsize>(size));
  }

 private:
  std::ostream& out_;
};

// Text handed to a sink whenever a chunk's worth has gathered at a line end
// (a stream then gets whole lines), or when the buffer is full. A token
// larger than the buffer gets a buffer of its own size.
class SinkOutput : public RawOutput<SinkOutput> {
 public:
  SinkOutput(BufferSink& sink, std::unique_ptr<char[]> buffer, size_t capacity, size_t chunk)
      : sink_(sink), buffer_(std::move(buffer)), capacity_(capacity), chunk_(chunk) {
    reset(capacity_);
  }
  void Newline(size_t depth) {
    writeLine(depth);
    if (used() >= chunk_) Flush();
  }
  void FastLine(char*& at, char*& end, size_t depth, std::ptrdiff_t&) {
    at = writeBlankLine(at, depth);
    if (static_cast<size_t>(at - buffer_.get()) >= chunk_) [[unlikely]] {
      at_ = at;
      Flush();
      at = at_;
      end = end_;
    }
  }
  [[gnu::noinline]] void MakeRoom(size_t n) {
    Flush();
    if (n > static_cast<size_t>(end_ - at_)) {
      buffer_ = newOutputBuffer(n);
      reset(n);
    }
  }
  void Flush() {
    if (used() > 0) sink_.Take(buffer_, used());
    reset(capacity_);
  }
  // The buffer, once flushed.
  std::unique_ptr<char[]> Release() { return std::move(buffer_); }

 private:
  size_t used() const { return static_cast<size_t>(at_ - buffer_.get()); }
  void reset(size_t capacity) {
    at_ = buffer_.get();
    end_ = at_ + capacity;
  }

  BufferSink& sink_;
  std::unique_ptr<char[]> buffer_;
  const size_t capacity_;
  const size_t chunk_;
};

// A text written in parts by several threads at once: part `i` is written
// by `write(i, sink, buffer)`, which starts with `buffer` and gives back the
// buffer it ends with. A helper hands what it wrote over in buffers (at most
// kAhead waiting per part, and no part taken more than a few ahead of the
// one being written, so that memory stays bounded); the caller's thread
// writes them out in order, and writes a part itself when no helper has
// taken it yet. Buffers written out go back to a shared list: fresh memory
// costs a page fault per page.
class ParallelWrite {
 public:
  using Part = std::function<std::unique_ptr<char[]>(size_t, BufferSink&, std::unique_ptr<char[]>)>;

  ParallelWrite(size_t parts, Part write, std::ostream& out, size_t helpers)
      : parts_(parts), write_(std::move(write)), out_(out), slots_(new Slot[parts]), window_(helpers + 2) {
    for (size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
  }
  ParallelWrite(const ParallelWrite&) = delete;
  ParallelWrite& operator=(const ParallelWrite&) = delete;
  ~ParallelWrite() { stop(); }

  void Run() {
    StreamSink sink(out_);
    for (size_t i = 0; i < parts_; ++i) {
      size_t unclaimed = i;
      if (next_.compare_exchange_strong(unclaimed, i + 1)) {
        giveBack(write_(i, sink, takeBuffer()));
      } else {
        Slot& slot = slots_[i];
        // Woken for a few buffers at a time (or the part's end), which are
        // all taken at once: a wake-up costs more than the writes.
        for (;;) {
          std::unique_lock lock(slot.mutex);
          slot.changed.wait(lock, [&] { return slot.buffers.size() >= kWake || slot.done; });
          if (slot.buffers.empty()) break;
          auto taken = std::exchange(slot.buffers, {});
          slot.changed.notify_all();
          lock.unlock();
          for (auto& [buffer, size] : taken) {
            out_.write(buffer.get(), static_cast<std::streamsize>(size));
            giveBack(std::move(buffer));
          }
        }
        if (slot.failure) {
          stop();
          std::rethrow_exception(slot.failure);
        }
      }
      std::lock_guard lock(windowMutex_);
      written_ = i + 1;
      windowMoved_.notify_all();
    }
    stop();
  }

 private:
  static constexpr size_t kAhead = 8;
  static constexpr size_t kWake = 4;  // at most kAhead
  struct Abandoned {};
  struct Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::unique_ptr<char[]>, size_t>> buffers;
    bool done = false;
    std::exception_ptr failure;
  };
  // Hands a helper's full buffer to the writing thread and gives it another.
  class HandOver final : public BufferSink {
   public:
    HandOver(ParallelWrite& write, Slot& slot) : write_(write), slot_(slot) {}
    void Take(std::unique_ptr<char[]>& buffer, size_t size) override {
      {
        std::unique_lock lock(slot_.mutex);
        slot_.changed.wait(lock, [&] { return slot_.buffers.size() < kAhead || write_.abandoned_; });
        if (write_.abandoned_) throw Abandoned{};
        slot_.buffers.emplace_back(std::move(buffer), size);
        if (slot_.buffers.size() == kWake) slot_.changed.notify_all();
      }
      buffer = write_.takeBuffer();
    }

   private:
    ParallelWrite& write_;
    Slot& slot_;
  };

  void help() {
    for (;;) {
      size_t i;
      {
        // A part is taken only within the window past the one being written.
        std::unique_lock lock(windowMutex_);
        windowMoved_.wait(lock, [&] { return abandoned_ || next_.load() < written_ + window_; });
        if (abandoned_) return;
        i = next_.fetch_add(1);
      }
      if (i >= parts_) return;
      Slot& slot = slots_[i];
      HandOver handOver(*this, slot);
      try {
        giveBack(write_(i, handOver, takeBuffer()));
      } catch (const Abandoned&) {
        return;
      } catch (...) {
        std::lock_guard lock(slot.mutex);
        slot.failure = std::current_exception();
      }
      std::lock_guard lock(slot.mutex);
      slot.done = true;
      slot.changed.notify_all();
    }
  }

  // Ends the helpers: those waiting for room or for the window give up.
  void stop() {
    {
      std::lock_guard lock(windowMutex_);
      abandoned_ = true;
      windowMoved_.notify_all();
    }
    for (size_t i = 0; i < parts_; ++i) {
      std::lock_guard lock(slots_[i].mutex);
      slots_[i].changed.notify_all();
    }
    for (std::thread& helper : helpers_) {
      if (helper.joinable()) helper.join();
    }
  }

  std::unique_ptr<char[]> takeBuffer() {
    {
      std::lock_guard lock(sparesMutex_);
      if (!spares_.empty()) {
        auto buffer = std::move(spares_.back());
        spares_.pop_back();
        return buffer;
      }
    }
    return newOutputBuffer(kPartBuffer);
  }
  void giveBack(std::unique_ptr<char[]> buffer) {
    if (buffer == nullptr) return;
    std::lock_guard lock(sparesMutex_);
    spares_.push_back(std::move(buffer));
  }

  const size_t parts_;
  Part write_;
  std::ostream& out_;
  std::unique_ptr<Slot[]> slots_;
  const size_t window_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> abandoned_{false};
  std::mutex windowMutex_;
  std::condition_variable windowMoved_;
  size_t written_ = 0;  // under windowMutex_
  std::mutex sparesMutex_;
  std::vector<std::unique_ptr<char[]>> spares_;
  std::vector<std::thread> helpers_;
};

enum class Outcome { Done, NeedMore };
enum class Step { BeginValue, BeginValueOrEmpty, BeginKeyOrEmpty, BeginKey, EndValue, NeedMore };
enum class Level : char { ObjectKey, ObjectValue, Array };

// Where a scan stands between two bytes, whatever it writes: all that the
// layout of the text after it needs to know of the text before.
struct ScanPoint {
  Step step = Step::BeginValue;
  size_t depth = 0;
  bool needIndent = false;
  std::vector<Level> open;  // the open containers, innermost last
};

template <class Output>
class Reindenter {
 public:
  explicit Reindenter(Output& out) : out_(out) {}
  Reindenter(std::string_view in, Output& out) : in_(in), out_(out) {}

  // Leaves every token to the step-by-step scan (which the fast loop must
  // agree with, byte for byte).
  void StepByStepOnly() { fast_ = false; }

  std::expected<void, std::string> Run() {
    auto done = Resume(in_, true);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  }

  // Scans `in` from its start, where the previous call stopped. Without
  // `final` more input follows: the scan then stops with NeedMore at the
  // start of a token it cannot finish, and Consumed() tells how far it got.
  [[gnu::flatten]] std::expected<Outcome, std::string> Resume(std::string_view in, bool final) {
    in_ = in;
    pos_ = 0;
    final_ = final;
    for (;;) {
      if (fast_) fastForward();
      if (step_ == Step::EndValue) {
        if (levels_ == 0) return finishTop();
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

  ScanPoint Point() const {
    return {step_, depth_, needIndent_, std::vector<Level>(stack_.begin(), stack_.begin() + levels_)};
  }

 private:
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

  // The common run of tokens, with the scan's state in local variables
  // (output bytes are stored through a char pointer, which could alias any
  // member and would force each back to memory after every store). It stops,
  // with the state stored back, at the start of anything it leaves to the
  // step-by-step scan: the end of the input (and so any token that the end
  // of a piece could cut), a container past the depth bound, and every
  // fault, so that the text, the stops for more input and the error texts
  // are the step-by-step scan's own.
  [[gnu::hot]] void fastForward() {
    const char* const inEnd = in_.data() + in_.size();
    const char* p = in_.data() + pos_;
    Step step = step_;
    size_t depth = depth_;
    bool needIndent = needIndent_;
    size_t levels = levels_;
    Level* const stack = stack_.data();
    char* at = out_.Cursor();
    char* end = out_.Limit();
    std::ptrdiff_t growth = 0;
    // Room for `n` bytes beside a line break at the next depth.
    auto room = [&](size_t n) {
      if constexpr (Output::kWrites) {
        const size_t need = n + kLineSlack + (depth + 1) * kIndentWidth;
        if (static_cast<size_t>(end - at) < need) [[unlikely]]
          out_.Reserve(at, end, need);
      }
    };
    auto line = [&](size_t lineDepth) { out_.FastLine(at, end, lineDepth, growth); };
    auto indent = [&] {
      if (needIndent) {
        needIndent = false;
        line(++depth);
      }
    };
    auto put = [&](char c) {
      if constexpr (Output::kWrites) *at++ = c;
    };
    auto copy = [&](const char* from, size_t n) {
      if constexpr (Output::kWrites) {
        if (n <= kShortToken && inEnd - from >= static_cast<std::ptrdiff_t>(kShortToken)) {
          std::memcpy(at, from, kShortToken);
        } else {
          std::memcpy(at, from, n);
        }
        at += n;
      }
    };
    auto close = [&](char c) {
      room(1);
      --levels;
      if (needIndent) {
        needIndent = false;
      } else {
        line(--depth);
      }
      put(c);
      ++p;
      step = Step::EndValue;
    };

    for (;;) {
      // White space after the top-level value is the step-by-step scan's to copy.
      if (step == Step::EndValue && levels == 0) break;
      while (p < inEnd && isSpace(*p)) [[unlikely]]++ p;
      if (p == inEnd) break;
      const char c = *p;
      if (step == Step::EndValue) {
        Level& level = stack[levels - 1];
        if (c == ',') {
          if (level == Level::ObjectKey) break;
          room(1);
          put(',');
          line(depth);
          ++p;
          if (level == Level::ObjectValue) {
            level = Level::ObjectKey;
            step = Step::BeginKey;
          } else {
            step = Step::BeginValue;
          }
          continue;
        }
        if (c == ':') {
          if (level != Level::ObjectKey) break;
          room(2);
          put(':');
          put(' ');
          level = Level::ObjectValue;
          ++p;
          step = Step::BeginValue;
          continue;
        }
        if ((c == '}' && level == Level::ObjectValue) || (c == ']' && level == Level::Array)) {
          close(c);
          continue;
        }
        break;
      }

      const char* tokenEnd;
      if (c == '"') {
        tokenEnd = endOfString(p + 1, inEnd);
        if (tokenEnd == nullptr) break;
      } else if (step == Step::BeginKey || step == Step::BeginKeyOrEmpty) {
        if (c == '}' && step == Step::BeginKeyOrEmpty) {
          close(c);
          continue;
        }
        break;
      } else if (c == '-' || isDigit(c)) {
        tokenEnd = endOfNumber(p, inEnd);
        if (tokenEnd == nullptr) break;
      } else if (c == '{' || c == '[') {
        if (levels == kMaxJsonDepth) break;
        room(1);
        indent();
        stack[levels++] = c == '{' ? Level::ObjectKey : Level::Array;
        put(c);
        needIndent = true;
        ++p;
        step = c == '{' ? Step::BeginKeyOrEmpty : Step::BeginValueOrEmpty;
        continue;
      } else if (c == ']' && step == Step::BeginValueOrEmpty) {
        close(c);
        continue;
      } else {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : "";
        if (word.empty() || static_cast<size_t>(inEnd - p) < word.size() ||
            std::memcmp(p, word.data(), word.size()) != 0) {
          break;
        }
        tokenEnd = p + word.size();
      }
      const auto size = static_cast<size_t>(tokenEnd - p);
      room(size);
      indent();
      copy(p, size);
      p = tokenEnd;
      step = Step::EndValue;
    }

    pos_ = static_cast<size_t>(p - in_.data());
    step_ = step;
    depth_ = depth;
    needIndent_ = needIndent;
    levels_ = levels;
    out_.Commit(at, growth);
  }

  // The end of a good string whose text starts at `p` and that ends before
  // `end`; null for anything the step-by-step scan is to look at.
  static const char* endOfString(const char* p, const char* end) {
    for (;;) {
      p = skipPlainString(p, end);
      if (p == end) return nullptr;
      if (*p == '"') return p + 1;
      if (*p != '\\' || end - p < 2) return nullptr;
      if (isShortEscape(p[1])) {
        p += 2;
        continue;
      }
      if (p[1] != 'u' || end - p < 6 || !isHex(p[2]) || !isHex(p[3]) || !isHex(p[4]) || !isHex(p[5])) return nullptr;
      p += 6;
    }
  }

  // The end of a good number starting at `p` that a byte before `end`
  // follows (a number at the end of a piece may go on in the next); null
  // otherwise.
  static const char* endOfNumber(const char* p, const char* end) {
    if (*p == '-' && ++p == end) return nullptr;
    if (*p == '0') {
      ++p;
    } else if (isDigit(*p)) {
      while (++p < end && isDigit(*p)) {
      }
    } else {
      return nullptr;
    }
    if (p == end) return nullptr;
    if (*p == '.') {
      if (++p == end || !isDigit(*p)) return nullptr;
      while (++p < end && isDigit(*p)) {
      }
      if (p == end) return nullptr;
    }
    if (*p == 'e' || *p == 'E') {
      if (++p < end && (*p == '+' || *p == '-')) ++p;
      if (p == end || !isDigit(*p)) return nullptr;
      while (++p < end && isDigit(*p)) {
      }
      if (p == end) return nullptr;
    }
    return p;
  }

  std::expected<Step, std::string> open(char c, Level level, Step next) {
    indent();
    stack_[levels_++] = level;
    if (levels_ > kMaxJsonDepth) return invalid(c, kMaxDepthError);
    out_.Byte(c);
    needIndent_ = true;
    ++pos_;
    return next;
  }

  void close(char c) {
    --levels_;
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
    out_.Token(in_.substr(pos_, *end - pos_), in_.data() + in_.size());
    pos_ = *end;
    return Step::EndValue;
  }

  std::expected<Step, std::string> afterValue(char c) {
    Level& level = stack_[levels_ - 1];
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
      if (!isShortEscape(static_cast<char>(escape))) return invalid(escape, "in string escape code");
      ++p;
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
  bool fast_ = true;
  // The open containers, innermost last; one more than the bound, so that
  // the container past it is refused after it is counted.
  size_t levels_ = 0;
  std::array<Level, kMaxJsonDepth + 1> stack_;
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

std::expected<std::string, std::string> ReindentStepByStep(std::string_view json) {
  std::string text;
  StringOutput out(text, json.size() * 3 + 16);
  Reindenter reindenter(json, out);
  reindenter.StepByStepOnly();
  if (auto done = reindenter.Run(); !done) return std::unexpected(std::move(done.error()));
  out.Finish();
  return text;
}

std::expected<void, std::string> ReindentTo(std::string_view json, std::ostream& stream) {
  StreamSink sink(stream);
  SinkOutput out(sink, newOutputBuffer(kOutputBuffer), kOutputBuffer, kOutputChunk);
  auto done = Reindenter(json, out).Run();
  if (done) out.Flush();
  return done;
}

std::expected<void, std::string> ValidateJson(std::string_view json) {
  NoOutput out;
  return Reindenter(json, out).Run();
}

namespace {

// A token cut by the end of a piece is kept and scanned again from its start
// once more input is there. A long token (a large string) is only retried
// once the kept bytes have doubled, so that rescanning it costs linear time.
template <class Output>
struct PieceScan {
  explicit PieceScan(Output& out) : reindenter(out) {}

  Reindenter<Output> reindenter;
  std::string kept;
  size_t retryAt = 0;
  size_t fed = 0;
  std::optional<std::string> error;

  // Where the scan stands in all that was fed: what is kept comes after it.
  size_t Consumed() const { return fed - kept.size(); }

  // Only as much of a piece is joined to the kept bytes as it takes to
  // finish their token (tried in steps that double with the kept size); the
  // rest is scanned in place, not copied.
  void Feed(std::string_view piece) {
    fed += piece.size();
    while (!error && !piece.empty()) {
      if (kept.empty()) {
        scan(piece, false);
        return;
      }
      const size_t take = std::min(piece.size(), std::max<size_t>(kept.size(), 4096));
      kept.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (kept.size() >= retryAt) scan(kept, false);
    }
  }
  void Finish() {
    if (error) return;
    scan(kept, true);
    kept = std::string();
  }

 private:
  // Scans `in` (the kept bytes, or a new piece when none are kept); keeps
  // what was not consumed.
  void scan(std::string_view in, bool final) {
    auto outcome = reindenter.Resume(in, final);
    if (!outcome) {
      error = std::move(outcome.error());
      kept = std::string();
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

// Lays out text that the check has found good, without checking it again:
// a string ends at its first unescaped quote, a number or a literal at the
// first byte that is no part of one, and the rest is what Reindenter writes
// for each bracket, comma and colon. Text may come in pieces cut anywhere,
// a token's bytes being copied as they come.
class CheckedLayout {
 public:
  CheckedLayout(SinkOutput& out, const ScanPoint& from)
      : out_(out),
        depth_(from.depth),
        needIndent_(from.needIndent),
        levels_(from.open.size()),
        done_(from.step == Step::EndValue && from.open.empty()) {}

  void Feed(std::string_view piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    char* at = out_.Cursor();
    char* limit = out_.Limit();
    std::ptrdiff_t growth = 0;
    auto room = [&](size_t n) {
      const size_t need = n + kLineSlack + (depth_ + 1) * kIndentWidth;
      if (static_cast<size_t>(limit - at) < need) [[unlikely]]
        out_.Reserve(at, limit, need);
    };
    auto indent = [&] {
      if (needIndent_) {
        needIndent_ = false;
        out_.FastLine(at, limit, ++depth_, growth);
      }
    };
    // Copies [from, to) of a token, in buffer-sized steps when it is long.
    auto copy = [&](const char* from, const char* to) {
      while (from < to) {
        const size_t n = std::min(static_cast<size_t>(to - from), kPartBuffer / 2);
        room(n);
        if (n <= kShortToken && end - from >= static_cast<std::ptrdiff_t>(kShortToken)) {
          std::memcpy(at, from, kShortToken);
        } else {
          std::memcpy(at, from, n);
        }
        at += n;
        from += n;
      }
    };

    while (p < end) {
      if (mode_ == Mode::String || mode_ == Mode::Escape) {
        const char* close = stringEnd(p, end);
        copy(p, close);
        p = close;
        continue;
      }
      if (mode_ == Mode::Bare) {
        const char* stop = bareEnd(p, end);
        copy(p, stop);
        p = stop;
        if (p < end) tokenEnded();
        continue;
      }
      const char c = *p;
      switch (kByteKind[static_cast<unsigned char>(c)]) {
        case Kind::Space: {
          const char* from = p;
          while (p < end && isSpace(*p)) ++p;
          if (done_) copy(from, p);  // after the top-level value: kept as it is
          break;
        }
        case Kind::Open:
          room(1);
          indent();
          *at++ = c;
          needIndent_ = true;
          ++levels_;
          ++p;
          break;
        case Kind::Close:
          room(1);
          if (needIndent_) {
            needIndent_ = false;
          } else {
            out_.FastLine(at, limit, --depth_, growth);
          }
          *at++ = c;
          ++p;
          --levels_;
          done_ = levels_ == 0;
          break;
        case Kind::Comma:
          room(1);
          *at++ = ',';
          out_.FastLine(at, limit, depth_, growth);
          ++p;
          break;
        case Kind::Colon:
          room(2);
          *at++ = ':';
          *at++ = ' ';
          ++p;
          break;
        case Kind::Quote: {
          room(1);
          indent();
          mode_ = Mode::String;
          const char* close = stringEnd(p + 1, end);
          copy(p, close);
          p = close;
          break;
        }
        case Kind::Other:
          room(1);
          indent();
          mode_ = Mode::Bare;
          break;
      }
    }
    out_.Commit(at, growth);
  }

  // Whether the text fed so far ends between two tokens, or at the end of
  // the top-level value.
  bool Settled() {
    if (mode_ == Mode::Bare) tokenEnded();
    return mode_ == Mode::Between;
  }

 private:
  enum class Mode { Between, String, Escape, Bare };
  enum class Kind : char { Other, Space, Open, Close, Comma, Colon, Quote };
  static constexpr std::array<Kind, 256> kByteKind = [] {
    std::array<Kind, 256> kinds{};
    for (char c : {' ', '\t', '\r', '\n'}) kinds[static_cast<unsigned char>(c)] = Kind::Space;
    kinds['{'] = kinds['['] = Kind::Open;
    kinds['}'] = kinds[']'] = Kind::Close;
    kinds[','] = Kind::Comma;
    kinds[':'] = Kind::Colon;
    kinds['"'] = Kind::Quote;
    return kinds;
  }();

  // Inside a string from `p` on: past its closing quote (the token then
  // ended), or `end` with the mode telling whether an escape is under way.
  const char* stringEnd(const char* p, const char* end) {
    if (mode_ == Mode::Escape && p < end) {
      ++p;  // the escaped byte; a \u escape's digits are plain text
      mode_ = Mode::String;
    }
    for (;;) {
      p = skipPlainString(p, end);
      if (p == end) return p;
      if (*p == '"') {
        tokenEnded();
        return p + 1;
      }
      // A backslash (good text holds no control bytes in strings).
      if (end - p < 2) {
        mode_ = Mode::Escape;
        return end;
      }
      p += 2;
    }
  }
  // The end of a number or a literal: a byte that may follow a value.
  static const char* bareEnd(const char* p, const char* end) {
    while (p < end && kByteKind[static_cast<unsigned char>(*p)] == Kind::Other) ++p;
    return p;
  }
  void tokenEnded() {
    mode_ = Mode::Between;
    if (levels_ == 0) done_ = true;
  }

  SinkOutput& out_;
  size_t depth_;
  bool needIndent_;
  size_t levels_;
  bool done_;  // past the top-level value
  Mode mode_ = Mode::Between;
};

// The input as it arrived, in blocks that are filled in turn and never move:
// a reader may scan the filled part of a block while the next bytes are
// being added. The first block is small, so that a small answer costs
// little; each next one is larger, up to kRawBlock.
class RawText {
 public:
  RawText() = default;
  RawText(const RawText&) = delete;
  RawText& operator=(const RawText&) = delete;
  ~RawText() { Clear(); }

  // Whether the last block is full, so that one is to be opened before
  // more is added.
  bool Full() const { return blocks_.empty() || blocks_.back().size == blocks_.back().capacity; }
  // Opens the next block, taking one of `spares` (blocks of kRawBlock
  // bytes) when one of that size is due; true when it was.
  bool Open(std::vector<char*>& spares) {
    const size_t capacity = blocks_.empty() ? kFirstRawBlock : std::min(2 * blocks_.back().capacity, kRawBlock);
    char* data = nullptr;
    if (capacity == kRawBlock && !spares.empty()) {
      data = spares.back();
      spares.pop_back();
    }
    if (data == nullptr) {
      data = static_cast<char*>(std::malloc(capacity));
      if (data == nullptr) throw std::bad_alloc();
      populate(data, capacity);
    }
    blocks_.push_back({data, size_, capacity, 0});
    return capacity == kRawBlock;
  }
  // Copies into the last block what fits; returns the rest.
  std::string_view Fill(std::string_view piece) {
    Block& block = blocks_.back();
    const size_t n = std::min(piece.size(), block.capacity - block.size);
    std::memcpy(block.data + block.size, piece.data(), n);
    block.size += n;
    size_ += n;
    return piece.substr(n);
  }
  size_t Size() const { return size_; }

  // Hands the bytes [from, to) to `take` in the pieces the blocks hold them.
  // Blocks are filled in turn, so each holds the offsets from its start to
  // its capacity: what another thread adds to the last one is not looked at.
  template <class Take>
  void Read(size_t from, size_t to, Take&& take) const {
    for (const Block& block : blocks_) {
      if (from >= to) return;
      const size_t end = block.start + block.capacity;
      if (from < end) {
        const size_t stop = std::min(to, end);
        take(std::string_view(block.data + (from - block.start), stop - from));
        from = stop;
      }
    }
  }
  // The blocks holding [from, to), as pieces to read later: a block's filled
  // part never changes, so they may be read while more is added.
  std::vector<std::string_view> Pieces(size_t from, size_t to) const {
    std::vector<std::string_view> pieces;
    Read(from, to, [&](std::string_view piece) { pieces.push_back(piece); });
    return pieces;
  }

  void Clear() {
    for (const Block& block : blocks_) std::free(block.data);
    blocks_.clear();
    size_ = 0;
  }

  static char* NewFullBlock() {
    auto* block = static_cast<char*>(std::malloc(kRawBlock));
    if (block != nullptr) populate(block, kRawBlock);
    return block;
  }

 private:
  struct Block {
    char* data;
    size_t start;
    size_t capacity;
    size_t size;
  };

  std::vector<Block> blocks_;
  size_t size_ = 0;
};

// Threads that write a large text out beside the caller's (which mostly
// hands their buffers on): one per processor, and no more than a few, as the
// writing thread then waits on the output.
constexpr size_t kMaxWriteHelpers = 4;
// How far apart the check notes where it stands.
constexpr size_t kPart = 256 << 10;

}  // namespace

// The input is kept as it arrived and checked while it arrives; only once
// the whole of it is known to be good is it re-indented, onto the output.
// Kept raw it weighs no more than the answer, where the text with its
// indentation could weigh several times more.
//
// The check notes where its scan stands every kPart bytes or so. From those
// points, parts of the input are laid out apart (CheckedLayout), by several
// threads at once, and written out in order. A point lies between two
// tokens, where the check's scan had taken in every token before it, and
// holds the depth and the open containers, all the layout needs to go on
// from there: each part's text is that part of the whole text.
//
// Once a large answer is under way, and another processor is there to take
// it, the check moves to a thread of its own, which reads the blocks as they
// fill and faults in the next block to be filled, so that the receiving
// thread seldom has to. The check sees the same bytes in the same order,
// only cut differently, which does not change its outcome.
struct ReindentStream::State {
  static constexpr size_t kThreadAfter = 1 << 20;
  static constexpr size_t kBatch = 256 << 10;
  static constexpr size_t kSpares = 2;

  explicit State(size_t part) : partSize(std::max<size_t>(part, 1)) { points.push_back({0, {}}); }
  ~State() {
    stopWorker();
    for (char* block : spares) std::free(block);
  }

  struct Point {
    size_t offset;
    ScanPoint point;
  };

  const size_t partSize;
  NoOutput none;
  PieceScan<NoOutput> check{none};
  std::vector<Point> points;  // by the check's thread until Finish
  bool finished = false;

  RawText raw;  // added to by the caller's thread alone
  std::thread worker;
  std::mutex mutex;
  std::condition_variable ready;  // a batch is there, or the input ended
  size_t filled = 0;              // under `mutex`: bytes the worker may read
  bool closing = false;           // under `mutex`: no more pieces
  // Under `mutex`: full blocks faulted in, kSpares of them once the input
  // has come to full blocks.
  std::vector<char*> spares;
  bool wantSpares = false;
  std::atomic<bool> takesNoMore{false};  // the check has stopped
  std::exception_ptr failure;            // set by the worker before it stops

  void Feed(std::string_view piece) {
    if (takesNoMore.load(std::memory_order_relaxed)) return;
    if (!worker.joinable()) {
      const size_t from = raw.Size();
      append(piece, false);
      if (raw.Size() >= kThreadAfter && !alone) alone = util::UsableProcessors() < 2;  // asked once
      if (raw.Size() < kThreadAfter || *alone) {
        checkPieces({piece});
        if (check.error) {
          takesNoMore = true;
          raw.Clear();
        }
        return;
      }
      // The worker checks from this piece on.
      checked = from;
      filled = raw.Size();
      worker = std::thread([this] { run(); });
      return;
    }
    append(piece, true);
    std::lock_guard lock(mutex);
    const size_t before = filled;
    filled = raw.Size();
    if (filled / kBatch != before / kBatch) ready.notify_one();
  }

  std::expected<void, std::string> Finish() {
    if (!finished) {
      finished = true;
      stopWorker();
      if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
      check.Finish();
      if (check.error) raw.Clear();
      for (char* block : std::exchange(spares, {})) std::free(block);
    }
    if (check.error) return std::unexpected(*check.error);
    return {};
  }

  void WriteTo(std::ostream& out, size_t helpers) const {
    const size_t parts = points.size();
    auto write = [this, parts](size_t i, BufferSink& sink, std::unique_ptr<char[]> buffer) {
      // Parts are handed on in full buffers: lines cut between two of them
      // come out whole, as the buffers are written in turn.
      SinkOutput text(sink, std::move(buffer), kPartBuffer, kPartBuffer);
      CheckedLayout layout(text, points[i].point);
      const bool last = i + 1 == parts;
      raw.Read(points[i].offset, last ? raw.Size() : points[i + 1].offset,
               [&](std::string_view piece) { layout.Feed(piece); });
      // A part ends where the check had taken in every token before it.
      if (!layout.Settled()) throw std::logic_error("a checked text ends inside a token");
      text.Flush();
      return text.Release();
    };
    ParallelWrite(parts, write, out, std::min(helpers, parts - 1)).Run();
  }

 private:
  size_t checked = 0;         // by the check's thread: bytes handed to the check
  std::optional<bool> alone;  // whether this process may use one processor only

  // Copies `piece` into the blocks; the list of blocks only changes under
  // `mutex` once the worker may read it.
  void append(std::string_view piece, bool shared) {
    while (!piece.empty()) {
      if (raw.Full()) {
        std::unique_lock lock(mutex, std::defer_lock);
        if (shared) lock.lock();
        if (raw.Open(spares)) wantSpares = true;
      }
      piece = raw.Fill(piece);
    }
  }

  // Hands pieces to the check, noting a point each time the check's scan
  // has gone on by a part's size.
  void checkPieces(const std::vector<std::string_view>& pieces) {
    for (std::string_view piece : pieces) {
      while (!piece.empty() && !check.error) {
        const std::string_view slice = piece.substr(0, partSize);
        piece.remove_prefix(slice.size());
        check.Feed(slice);
        if (!check.error && check.Consumed() - points.back().offset >= partSize) {
          points.push_back({check.Consumed(), check.reindenter.Point()});
        }
      }
    }
  }

  void run() {
    for (;;) {
      std::vector<std::string_view> pieces;
      {
        std::unique_lock lock(mutex);
        // The next blocks' page faults are taken here rather than by the
        // thread that receives, which has the more to do.
        while (!closing && wantSpares && spares.size() < kSpares) {
          lock.unlock();
          char* block = RawText::NewFullBlock();
          lock.lock();
          if (block == nullptr) break;
          spares.push_back(block);
        }
        ready.wait(lock, [&] { return closing || filled - checked >= kBatch; });
        if (filled == checked) break;
        // A batch at a time, so that the next block is made ready in time.
        const size_t to = std::min(filled, checked + 4 * kBatch);
        pieces = raw.Pieces(checked, to);
        checked = to;
      }
      try {
        checkPieces(pieces);
      } catch (...) {
        failure = std::current_exception();
        break;
      }
      if (check.error) break;
    }
    takesNoMore = true;
  }

  void stopWorker() {
    if (!worker.joinable()) return;
    {
      std::lock_guard lock(mutex);
      closing = true;
      ready.notify_one();
    }
    worker.join();
  }
};

ReindentStream::ReindentStream() : ReindentStream(kPart) {}
ReindentStream::ReindentStream(size_t partSize) : state_(std::make_unique<State>(partSize)) {}
ReindentStream::~ReindentStream() = default;

void ReindentStream::Feed(std::string_view piece) {
  State& s = *state_;
  if (s.finished || piece.empty()) return;
  s.Feed(piece);
}

std::expected<void, std::string> ReindentStream::Finish() { return state_->Finish(); }

void ReindentStream::WriteTo(std::ostream& out) const {
  const size_t processors = util::UsableProcessors();
  state_->WriteTo(out, processors > 1 ? std::min(processors, kMaxWriteHelpers) : 0);
}

// Checking first and then streaming keeps a large answer from being held twice
// in memory, and still prints nothing for invalid JSON.
std::expected<void, std::string> PrintJson(std::ostream& out, std::string_view body) {
  if (auto valid = ValidateJson(body); !valid) return valid;
  if (auto printed = ReindentTo(body, out); !printed) return printed;
  out << '\n';
  return {};
}

}  // namespace kesu::hub
