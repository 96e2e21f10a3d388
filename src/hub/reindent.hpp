// Re-indenting of JSON answers without decoding them: tokens stay exactly as
// written, each member or element gets a line of its own, four spaces per
// level. Invalid JSON yields the reader's error text and no output.
#pragma once

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace kesu::hub {

// The deepest nesting of arrays and objects any JSON reader of the program
// accepts. Real answers nest a few levels; the bound keeps every later step
// (decoding, printing, writing a value back out) from recursing without end.
inline constexpr size_t kMaxJsonDepth = 512;

// The end of the error text for a value nested deeper than kMaxJsonDepth.
inline constexpr std::string_view kMaxDepthError = "exceeded max depth";

std::expected<std::string, std::string> Reindent(std::string_view json);

// Reindent token by token, without the fast loop over common runs of tokens;
// for tests, which hold the two to the same text and errors.
std::expected<std::string, std::string> ReindentStepByStep(std::string_view json);

// Streams the re-indented text to `out` as it goes. On an error, part of the
// text may already have been written; use Reindent when that matters.
std::expected<void, std::string> ReindentTo(std::string_view json, std::ostream& out);

// Re-indents JSON that arrives in pieces (an answer being received), so that
// nothing is printed before the whole input is known to be good. Text and
// errors are Reindent's over all pieces joined. The input is kept as it
// arrived (and two blocks of 4 MiB made ready beside it) and checked as it
// comes, on a thread of its own once it is large; it is re-indented only
// when written out.
class ReindentStream {
 public:
  ReindentStream();
  // Notes where the check stands every `partSize` bytes or so (by default
  // 256 KiB), the parts being laid out apart; for tests, which cut a small
  // input into many parts.
  explicit ReindentStream(size_t partSize);
  ~ReindentStream();
  ReindentStream(const ReindentStream&) = delete;
  ReindentStream& operator=(const ReindentStream&) = delete;

  // Takes the next piece; ignored after an error or Finish.
  void Feed(std::string_view piece);
  // Ends the input. The error is Reindent's; the input is then dropped.
  std::expected<void, std::string> Finish();
  // The text, once Finish has succeeded. A large input is re-indented by a
  // few threads at once, one per processor, a part each; `out` is written
  // from the calling thread alone.
  void WriteTo(std::ostream& out) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks the syntax only; same error texts as Reindent.
std::expected<void, std::string> ValidateJson(std::string_view json);

// Prints the re-indented body and a line feed on `out`; on an error prints
// nothing and returns the text for the caller to print.
std::expected<void, std::string> PrintJson(std::ostream& out, std::string_view body);

}  // namespace kesu::hub
