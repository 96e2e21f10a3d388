// Small text rules used around hub requests.
#pragma once

#include <string>
#include <string_view>

namespace kesu::hub {

// The error text with one leading "graphql: " removed.
std::string TrimErrorString(std::string_view error);

// "" when `value` is a GUID (8-4-4-4-12 hexadecimal digits, no braces), else
// `name` + " is not in proper guid format".
std::string CheckValidGuid(std::string_view value, std::string_view name);

// `text` with every occurrence of the current profile's stored access and
// identity tokens replaced by "[redacted]", for printing a body the hub may
// have filled with what it received. Returns `text` itself when nothing is
// replaced, else a view of `storage`. Tokens shorter than 8 bytes are left
// alone: they are no real credential and would blank out ordinary words.
std::string_view RedactStoredTokens(std::string_view text, std::string& storage);

// `value` with its C0 and C1 control characters (tab excepted) shown as
// "\x1b"-style escapes, so that text from the hub cannot drive a terminal.
std::string EscapeControls(std::string_view value);

// For a value from the hub placed in a printed line: EscapeControls when
// standard output is a terminal, the bytes unchanged otherwise.
std::string ShownOnTerminal(std::string_view value);

}  // namespace kesu::hub
