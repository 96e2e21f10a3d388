// Re-indenting of JSON answers without decoding them: tokens stay exactly as
// written, each member or element gets a line of its own, four spaces per
// level. Invalid JSON yields the reader's error text and no output.
#pragma once

#include <cstddef>
#include <expected>
#include <iosfwd>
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

// Streams the re-indented text to `out` as it goes. On an error, part of the
// text may already have been written; use Reindent when that matters.
std::expected<void, std::string> ReindentTo(std::string_view json, std::ostream& out);

// Checks the syntax only; same error texts as Reindent.
std::expected<void, std::string> ValidateJson(std::string_view json);

// Prints the re-indented body and a line feed to standard output; on an
// error prints nothing and returns the text for the caller to print.
std::expected<void, std::string> PrintJson(std::string_view body);

}  // namespace kesu::hub
