// The text handed in has passed the JSON syntax check, so a value's end is
// found by counting brackets outside string literals; nothing is converted
// until a cell needs it. Every scan still stops at the end of the text, so
// text that did not pass the check cannot make it read past its end.
#include "cli/output/json_text.hpp"

#include <array>
#include <cstring>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace kesu::cli::output {
namespace {

// Finds values in JSON text by moving an index over it and hands them out as views, which stay
// usable only as long as the caller's text does. The member and element readers step with
// nextEntry and takeValue, which rest on valueEnd and stringEnd to pass over nested values and
// literals. Look-ups by name or path are built on those readers. Text is copied late, when a
// string is decoded, a cell is produced or a value is compacted.
constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(std::string_view text, size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

// `at` is on the opening quote; the index after the closing one: the next
// quote not escaped by an odd run of backslashes.
size_t stringEnd(std::string_view text, size_t at) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* from = begin + at + 1;
  while (from < end) {
    const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<size_t>(end - from)));
    if (quote == nullptr) return text.size();
    size_t backslashes = 0;
    // In "a\\" the last quote follows two backslashes, an even run, so it closes the literal; in
    // "a\"b" the inner quote follows one and is passed over. The count can stop at from, because
    // the byte before it is a quote.
    for (const char* c = quote; c > from && c[-1] == '\\'; --c) ++backslashes;
    if (backslashes % 2 == 0) return static_cast<size_t>(quote - begin) + 1;
    from = quote + 1;
  }
  return text.size();
}

// Bytes a bracket scan must look at: quotes and brackets.
constexpr std::array<bool, 256> kStructural = [] {
  std::array<bool, 256> table{};
  // The cast is needed for the index: where char is signed, bytes from 0x80 up would be negative.
  for (char c : {'"', '{', '}', '[', ']'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// `at` is on the first byte of a value; the index after its last.
size_t valueEnd(std::string_view text, size_t at) {
  if (at >= text.size()) return at;
  const char first = text[at];
  if (first == '"') return stringEnd(text, at);
  if (first == '{' || first == '[') {
    // Both bracket kinds share one depth, which the first bracket raises to 1, so it cannot drop
    // below zero. For {"a":[1]} it goes 1, 2, 1, 0 and the result is 9, the index after the last
    // brace.
    size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (!kStructural[static_cast<unsigned char>(c)]) {
        ++at;
        continue;
      }
      if (c == '"') {
        at = stringEnd(text, at);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (--depth == 0) {
        return at + 1;
      }
      ++at;
    }
    return text.size();
  }
  while (at < text.size() && !isSpace(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
  // On a delimiter or at the end of the text the index comes back unmoved, which gives takeValue
  // an empty view.
  return at;
}

// The value starting at `at` (white space first skipped); `at` moves past it.
std::string_view takeValue(std::string_view text, size_t& at) {
  const size_t start = skipSpace(text, at);
  at = valueEnd(text, start);
  return text.substr(start, at - start);
}

// Before the next member or element of a container being read: false at
// its end. Skips the opening bracket or the comma before an entry.
bool nextEntry(std::string_view text, size_t& at, char close) {
  at = skipSpace(text, at);
  if (at >= text.size() || text[at] == close) return false;
  // One opening bracket or comma is skipped per call, so in [[1],2] the inner bracket is left for
  // takeValue. The closing bracket is not passed, so further calls at the end return false again.
  if (text[at] == ',' || text[at] == '{' || text[at] == '[') at = skipSpace(text, at + 1);
  return at < text.size() && text[at] != close;
}

// The four hexadecimal digits at `at`, or nothing.
std::optional<unsigned> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned code = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    code = code * 16 + static_cast<unsigned>(digit);
  }
  return code;
}

// The key is decoded only if it holds a backslash, which spares most look-ups a copy. The decoded
// string is declared outside the branch because key then points into it.
bool keyIs(std::string_view keyLiteral, std::string_view name, bool ignoreCase) {
  std::string decoded;
  std::string_view key = keyLiteral.size() >= 2 ? keyLiteral.substr(1, keyLiteral.size() - 2) : keyLiteral;
  if (key.find('\\') != std::string_view::npos) {
    decoded = DecodeString(keyLiteral);
    key = decoded;
  }
  return ignoreCase ? util::EqualsIgnoringAsciiCase(key, name) : key == name;
}

}  // namespace

JsonKind KindOf(std::string_view value) {
  const size_t at = skipSpace(value, 0);
  // Empty text counts as Literal, and the first byte alone decides: what no case names is taken
  // for a number.
  if (at >= value.size()) return JsonKind::Literal;
  switch (value[at]) {
    case '{':
      return JsonKind::Object;
    case '[':
      return JsonKind::Array;
    case '"':
      return JsonKind::String;
    case 't':
    case 'f':
    case 'n':
      return JsonKind::Literal;
    default:
      return JsonKind::Number;
  }
}

bool IsNull(std::string_view value) { return value.substr(skipSpace(value, 0), 4) == "null"; }

MemberReader::MemberReader(std::string_view object) : text_(object), at_(skipSpace(object, 0)) {}

// Returns false as well when an entry does not start with a quote, so a key literal handed out
// begins with one.
bool MemberReader::Next(std::string_view& keyLiteral, std::string_view& value) {
  if (!nextEntry(text_, at_, '}') || text_[at_] != '"') return false;
  const size_t keyEnd = stringEnd(text_, at_);
  keyLiteral = text_.substr(at_, keyEnd - at_);
  at_ = skipSpace(text_, keyEnd);
  if (at_ < text_.size() && text_[at_] == ':') ++at_;
  value = takeValue(text_, at_);
  return true;
}

ElementReader::ElementReader(std::string_view array) : text_(array), at_(skipSpace(array, 0)) {}

bool ElementReader::Next(std::string_view& value) {
  if (!nextEntry(text_, at_, ']')) return false;
  value = takeValue(text_, at_);
  // An empty value ends the walk; without this, text such as [} would yield empty elements without
  // end.
  return !value.empty();
}

std::string DecodeString(std::string_view literal) {
  std::string out;
  if (literal.size() < 2) return out;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // A backslash that is the last byte of the body has nothing to escape and is kept as it is.
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    const char escape = body[++i];
    switch (escape) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto code = hex4(body, i + 1);
        if (!code) {
          util::AppendUtf8(out, 0xFFFD);
          break;
        }
        // This leaves i on the last digit; the loop's own step moves past it.
        i += 4;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
          auto low =
              i + 2 < body.size() && body[i + 1] == '\\' && body[i + 2] == 'u' ? hex4(body, i + 3) : std::nullopt;
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            util::AppendUtf8(out, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
            i += 6;
            break;
          }
          // Only the high surrogate is replaced; whatever follows it is decoded on its own.
          util::AppendUtf8(out, 0xFFFD);
          break;
        }
        util::AppendUtf8(out, *code >= 0xDC00 && *code <= 0xDFFF ? 0xFFFD : *code);
        break;
      }
      default:  // '"', '\\', '/'
        out += escape;
    }
  }
  return out;
}

// An exact match returns at once, even after a caseless one: in {"ID":1,"id":2} the name "id"
// gives 2. Among equally good matches the first wins.
std::optional<std::string_view> Member(std::string_view object, std::string_view name) {
  if (KindOf(object) != JsonKind::Object) return std::nullopt;
  std::optional<std::string_view> caseless;
  MemberReader members(object);
  std::string_view key, value;
  while (members.Next(key, value)) {
    if (keyIs(key, name, false)) return value;
    if (!caseless && keyIs(key, name, true)) caseless = value;
  }
  return caseless;
}

// An object is read in full here, and its keys stay undecoded literals. For other kinds the index
// is empty and Find returns nothing.
ObjectIndex::ObjectIndex(std::string_view object) {
  if (KindOf(object) != JsonKind::Object) return;
  MemberReader members(object);
  std::string_view key, value;
  while (members.Next(key, value)) members_.emplace_back(key, value);
}

std::optional<std::string_view> ObjectIndex::Find(std::string_view name) const {
  std::optional<std::string_view> caseless;
  for (const auto& [key, value] : members_) {
    if (keyIs(key, name, false)) return value;
    if (!caseless && keyIs(key, name, true)) caseless = value;
  }
  return caseless;
}

// For {"a":[5,6]} a step with member "a" and index 1 narrows the value to the array, then to 6. A
// missing member, an index past the end or an index into a non-array gives nothing.
std::optional<std::string_view> At(std::string_view value, const Path& path, const ObjectIndex* members) {
  for (const PathStep& step : path) {
    if (!step.member.empty()) {
      auto member = members != nullptr ? members->Find(step.member) : Member(value, step.member);
      if (!member) return std::nullopt;
      value = *member;
    }
    members = nullptr;  // the index is of the outermost value only
    if (step.index) {
      if (KindOf(value) != JsonKind::Array) return std::nullopt;
      ElementReader elements(value);
      std::string_view element;
      size_t i = 0;
      bool found = false;
      while (elements.Next(element)) {
        if (i++ == *step.index) {
          found = true;
          break;
        }
      }
      if (!found) return std::nullopt;
      value = element;
    }
  }
  return value;
}

std::string CellText(std::string_view value) {
  value = value.substr(skipSpace(value, 0));
  switch (KindOf(value)) {
    case JsonKind::String: {
      const std::string_view body = value.size() >= 2 ? value.substr(1, value.size() - 2) : value;
      if (body.find('\\') == std::string_view::npos) return std::string(body);
      return DecodeString(value);
    }
    case JsonKind::Object:
    case JsonKind::Array:
      return Compact(value);
    case JsonKind::Literal:
      if (IsNull(value)) return {};
      [[fallthrough]];
    case JsonKind::Number:
      // Cutting at valueEnd drops white space after a number or literal.
      return std::string(value.substr(0, valueEnd(value, 0)));
  }
  return {};
}

std::string Compact(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  size_t at = skipSpace(value, 0);
  // Text after the first value is left out. Literals are copied whole, so { "a b" : 1 } becomes
  // {"a b":1} with the blank inside the key kept.
  const size_t end = valueEnd(value, at);
  while (at < end) {
    const char c = value[at];
    if (c == '"') {
      const size_t close = stringEnd(value, at);
      out.append(value.substr(at, close - at));
      at = close;
    } else {
      if (!isSpace(c)) out += c;
      ++at;
    }
  }
  return out;
}

}  // namespace kesu::cli::output
