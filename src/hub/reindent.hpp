// Re-indenting of JSON answers without decoding them: tokens stay exactly as
// written, each member or element gets a line of its own, four spaces per
// level. Invalid JSON yields the reader's error text and no output.
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kesu::hub {

std::expected<std::string, std::string> Reindent(std::string_view json);

// Streams the re-indented text to `out` as it goes. On an error, part of the
// text may already have been written; use Reindent when that matters.
std::expected<void, std::string> ReindentTo(std::string_view json, std::ostream& out);

// Checks the syntax only; same error texts as Reindent.
std::expected<void, std::string> ValidateJson(std::string_view json);

// Prints the re-indented body and a line feed on `out`; on an error prints
// nothing and returns the text for the caller to print.
std::expected<void, std::string> PrintJson(std::ostream& out, std::string_view body);

}  // namespace kesu::hub
