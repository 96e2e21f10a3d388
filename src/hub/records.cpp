#include "hub/records.hpp"

#include "hub/reindent.hpp"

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
      ++i;
    }
  }
  out += '"';
}

void WriteMap(std::string& out, const nlohmann::json& map) {
  out += map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool KeyMatches(std::string_view fieldKey, std::string_view key, bool ignoreCase) {
  if (!ignoreCase) return fieldKey == key;
  if (fieldKey.size() != key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(fieldKey[i]) != lower(key[i])) return false;
  }
  return true;
}

std::string KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

Result WrongType(const Json& value, std::string_view where, std::string_view wanted) {
  return std::unexpected("cannot unmarshal " + KindName(value) + " into " + std::string(where) + " of type " +
                         std::string(wanted));
}

std::expected<Json, std::string> Parse(std::string_view body) {
  if (auto syntax = ValidateJson(body); !syntax) return std::unexpected(std::move(syntax.error()));
  try {
    return Json::parse(body);
  } catch (const Json::exception& error) {
    // Syntax was fine; the reader also insists on valid UTF-8 and escapes.
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace kesu::hub::records_detail
