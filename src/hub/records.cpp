/*
 * Writes JSON strings and maps, and reads JSON by walking the raw text instead of building a tree
 * of the whole body. TopValue runs the syntax check and then cuts out the outermost value as a
 * view into the body, so the body must outlive that view. SkipSpace and ValueEnd find where values
 * begin and end without checking syntax themselves, which is why the check has to come first.
 * StringValue, ReadMap and ReadInt64 turn one such slice into a C++ value and report a failure as
 * an error text, not an exception.
 */
#include "hub/records.hpp"

#include <charconv>

#include "hub/reindent.hpp"
#include "util/ascii.hpp"

namespace kesu::hub::records_detail {

// JSON string escaping. Bytes that are not valid UTF-8 become U+FFFD, so the
// written text is always valid JSON.
void WriteString(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = text[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Length of a well-formed UTF-8 sequence starting here, or 0.
    size_t length = 0;
    // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot begin a character, so length
    // stays 0 for them.
    if (c >= 0xC2 && c <= 0xDF)
      length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      length = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      length = 4;
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && length >= 3) {
      const unsigned char second = text[i + 1];
      if (c == 0xE0 && second < 0xA0) valid = false;  // overlong
      if (c == 0xED && second > 0x9F) valid = false;  // surrogate
      if (c == 0xF0 && second < 0x90) valid = false;  // overlong
      if (c == 0xF4 && second > 0x8F) valid = false;  // above U+10FFFF
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      // Stepping one byte, not the expected length, keeps a good character that follows a cut-off
      // one: E2 82 41 gives two replacements and then "A".
      ++i;
    }
  }
  out += '"';
}

void WriteMap(std::string& out, const nlohmann::json& map) {
  // Compact output; the replace handler substitutes invalid UTF-8, where the default handler would
  // throw.
  out += map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool KeyMatches(std::string_view fieldKey, std::string_view key, bool ignoreCase) {
  return ignoreCase ? util::EqualsIgnoringAsciiCase(fieldKey, key) : fieldKey == key;
}

std::string KindName(std::string_view value) {
  // The first byte is enough to tell the kinds of valid JSON apart; an empty value counts as null.
  switch (value.empty() ? 'n' : value.front()) {
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case '[':
      return "array";
    case '{':
      return "object";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

Result WrongType(std::string_view value, std::string_view where, std::string_view wanted) {
  return std::unexpected("cannot unmarshal " + KindName(value) + " into " + std::string(where) + " of type " +
                         std::string(wanted));
}

namespace {

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Index just past the string token that starts at `pos`.
size_t stringEnd(std::string_view text, size_t pos) {
  // A plain loop: find_first_of looks each byte up in the set with memchr.
  for (size_t p = pos + 1; p < text.size(); ++p) {
    if (text[p] == '"') return p + 1;
    if (text[p] == '\\') ++p;
  }
  return text.size();
}

}  // namespace

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  return pos;
}

// Index just past the value whose first byte is at `pos`. Strings are skipped whole, so brackets
// inside them do not count. For {"a":[1]} the depth goes 1, 2, 1, 0 and the result is 9; a string
// or number leaves it at 0 and ends the loop after one round.
size_t ValueEnd(std::string_view text, size_t pos) {
  size_t depth = 0;
  size_t p = pos;
  do {
    if (p >= text.size()) return text.size();
    const char c = text[p];
    if (c == '"') {
      p = stringEnd(text, p);
    } else if (c == '{' || c == '[') {
      ++depth;
      ++p;
    } else if (c == '}' || c == ']') {
      --depth;
      ++p;
    } else if (depth == 0) {  // a number or literal standing alone
      while (p < text.size() && !isSpace(text[p]) && text[p] != ',' && text[p] != ']' && text[p] != '}') ++p;
    } else {
      ++p;
    }
  } while (depth > 0);
  return p;
}

std::expected<std::string, std::string> StringValue(Value token) {
  // The token must include both its quotes; they are cut off here unchecked.
  const std::string_view inner = token.substr(1, token.size() - 2);
  bool plain = true;
  for (const char c : inner) plain = plain && c != '\\' && static_cast<unsigned char>(c) < 0x80;
  if (plain) return std::string(inner);
  // Escapes and multi-byte characters: the reader checks surrogates and UTF-8.
  try {
    return nlohmann::json::parse(token).get<std::string>();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

Result ReadMap(Value value, nlohmann::json& out, std::string_view where) {
  if (value.front() != '{') return WrongType(value, where, "object");
  try {
    // When parsing throws, `out` keeps its earlier content.
    out = nlohmann::json::parse(value);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

// Only an integer spelling that fits: a fraction, an exponent or a value out
// of range is a number of the wrong type, as the reader would say.
Result ReadInt64(Value value, int64_t& out, std::string_view where) {
  const bool number = value.front() == '-' || (value.front() >= '0' && value.front() <= '9');
  if (!number || value.find_first_of(".eE") != std::string_view::npos) return WrongType(value, where, "int64");
  int64_t parsed = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // 9223372036854775808 fails here as out of range; `out` is written only after both checks pass.
  if (error != std::errc() || end != value.data() + value.size()) return WrongType(value, where, "int64");
  out = parsed;
  return {};
}

std::expected<std::string_view, std::string> TopValue(std::string_view body) {
  if (auto syntax = ValidateJson(body); !syntax) return std::unexpected(std::move(syntax.error()));
  const size_t start = SkipSpace(body, 0);
  // For a body of two spaces, {"a":1} and a newline, start is 2 and the end is 9, so the view
  // holds 7 bytes.
  return body.substr(start, ValueEnd(body, start) - start);
}

}  // namespace kesu::hub::records_detail
