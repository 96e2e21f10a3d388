// Encoding and decoding of records that carry a JSON field table
// (model/json_fields.hpp), of lists of them and of plain JSON values.
//
// Encoding writes compact JSON: fields in table order, keys as in the table,
// fields marked Omit::WhenEmpty left out when empty (empty text, no or empty
// list, unset optional boolean). A list that is absent (std::nullopt) and a
// free-form map that is null are written as null.
//
// Decoding takes one JSON value. Each key of an object is matched to a field
// by its exact key first, then without regard to letter case; unknown keys
// are skipped without being converted, so they never make a record fail;
// null leaves a field as it is; a value of the wrong JSON type is an error.
// Invalid JSON, or JSON nested deeper than kMaxJsonDepth, reports the
// reader's error text.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "model/json_fields.hpp"

namespace kesu::hub {

template <class T>
std::string EncodeJson(const T& value);

// T is a record, std::vector of records or texts, or a plain value.
template <class T>
std::expected<T, std::string> DecodeJson(std::string_view body);

namespace records_detail {

using Result = std::expected<void, std::string>;

void WriteString(std::string& out, std::string_view text);
void WriteMap(std::string& out, const nlohmann::json& map);
bool KeyMatches(std::string_view fieldKey, std::string_view key, bool ignoreCase);
// "string", "number", "bool", "array", "object" or "null": the kind of a value's text.
std::string KindName(std::string_view value);
Result WrongType(std::string_view value, std::string_view where, std::string_view wanted);
// The body's one value without the white space around it, after checking the
// syntax and the nesting of the whole body.
std::expected<std::string_view, std::string> TopValue(std::string_view body);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// --- encoding ---

inline void Write(std::string& out, const std::string& text) { WriteString(out, text); }
inline void Write(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void Write(std::string& out, int64_t value) { out += std::to_string(value); }
inline void Write(std::string& out, const nlohmann::json& map) { WriteMap(out, map); }
inline void Write(std::string& out, const std::optional<bool>& value) {
  if (value)
    Write(out, *value);
  else
    out += "null";
}
template <model::JsonCodable R>
void Write(std::string& out, const R& record);
template <class T>
void Write(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    Write(out, list[i]);
  }
  out += ']';
}
template <class T>
void Write(std::string& out, const std::optional<std::vector<T>>& list) {
  if (list)
    Write(out, *list);
  else
    out += "null";
}

template <class T>
bool IsEmpty(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value.is_null() || value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return value == 0;
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    return !value.has_value();  // false is a value
  } else {
    return !value.has_value() || value->empty();  // an optional list
  }
}

template <model::JsonCodable R>
void Write(std::string& out, const R& record) {
  out += '{';
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        auto writeField = [&](const auto& f) {
          const auto& value = record.*(f.member);
          if (f.omit == model::Omit::WhenEmpty && IsEmpty(value)) return;
          if (!first) out += ',';
          first = false;
          WriteString(out, f.key);
          out += ':';
          Write(out, value);
        };
        (writeField(field), ...);
      },
      model::JsonRecord<R>::fields);
  out += '}';
}

// --- decoding ---
//
// Decoding walks the text itself rather than a parsed tree: the body is first
// checked whole by the syntax checker (which also bounds the nesting), then
// each record takes its members one by one and only the values of known keys
// are converted. A member nobody reads is skipped as text, so it costs no
// memory and cannot make the record undecodable (a number such as 1e400 that
// no reader could hold). Free-form maps are the one place a tree is built.

// One value as it stands in the checked text: a token or a bracketed span.
using Value = std::string_view;

// Index of the first byte at or after `pos` that is not JSON white space.
size_t SkipSpace(std::string_view text, size_t pos);
// Index just past the value that starts at `pos` (the text is valid JSON).
size_t ValueEnd(std::string_view text, size_t pos);
// The text a string token stands for; an error for escapes or bytes that do
// not make valid UTF-8.
std::expected<std::string, std::string> StringValue(Value token);
Result ReadMap(Value value, nlohmann::json& out, std::string_view where);
Result ReadInt64(Value value, int64_t& out, std::string_view where);

inline bool IsNull(Value value) { return value.front() == 'n'; }

// Calls `each(key, value)` for every member of an object, stopping at the first error.
template <class Each>
Result ForEachMember(Value object, Each&& each) {
  size_t pos = SkipSpace(object, 1);
  if (object[pos] == '}') return {};
  for (;;) {
    const size_t keyEnd = ValueEnd(object, pos);
    auto key = StringValue(object.substr(pos, keyEnd - pos));
    if (!key) return std::unexpected(std::move(key.error()));
    pos = SkipSpace(object, SkipSpace(object, keyEnd) + 1);  // past ':'
    const size_t end = ValueEnd(object, pos);
    if (auto done = each(*key, object.substr(pos, end - pos)); !done) return done;
    pos = SkipSpace(object, end);
    if (object[pos] == '}') return {};
    pos = SkipSpace(object, pos + 1);  // past ','
  }
}

// Calls `each(value)` for every element of an array, stopping at the first error.
template <class Each>
Result ForEachElement(Value array, Each&& each) {
  size_t pos = SkipSpace(array, 1);
  if (array[pos] == ']') return {};
  for (;;) {
    const size_t end = ValueEnd(array, pos);
    if (auto done = each(array.substr(pos, end - pos)); !done) return done;
    pos = SkipSpace(array, end);
    if (array[pos] == ']') return {};
    pos = SkipSpace(array, pos + 1);
  }
}

inline Result Read(Value json, std::string& out, std::string_view where) {
  if (json.front() != '"') return WrongType(json, where, "string");
  auto text = StringValue(json);
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::move(*text);
  return {};
}
inline Result Read(Value json, bool& out, std::string_view where) {
  if (json.front() != 't' && json.front() != 'f') return WrongType(json, where, "bool");
  out = json.front() == 't';
  return {};
}
inline Result Read(Value json, int64_t& out, std::string_view where) { return ReadInt64(json, out, where); }
inline Result Read(Value json, std::optional<bool>& out, std::string_view where) {
  bool value = false;
  if (auto read = Read(json, value, where); !read) return read;
  out = value;
  return {};
}
inline Result Read(Value json, nlohmann::json& out, std::string_view where) { return ReadMap(json, out, where); }
template <model::JsonCodable R>
Result Read(Value json, R& record, std::string_view where);
template <class T>
Result Read(Value json, std::vector<T>& out, std::string_view where) {
  if (json.front() != '[') return WrongType(json, where, "array");
  out.clear();
  return ForEachElement(json, [&](Value element) -> Result {
    out.emplace_back();
    if (IsNull(element)) return {};
    return Read(element, out.back(), where);
  });
}
template <class T>
Result Read(Value json, std::optional<std::vector<T>>& out, std::string_view where) {
  std::vector<T> list;
  if (auto read = Read(json, list, where); !read) return read;
  out = std::move(list);
  return {};
}

// Runs `apply(member, key)` on the field that `key` names, if any.
template <class R, class Apply>
std::optional<Result> WithField(R& record, std::string_view key, bool ignoreCase, Apply&& apply) {
  std::optional<Result> result;
  std::apply(
      [&](const auto&... field) {
        ((!result && KeyMatches(field.key, key, ignoreCase) ? (result = apply(record.*(field.member), field.key), true)
                                                            : false) ||
         ...);
      },
      model::JsonRecord<R>::fields);
  return result;
}

template <model::JsonCodable R>
Result Read(Value json, R& record, std::string_view where) {
  constexpr std::string_view name = model::JsonRecord<R>::name;
  if (json.front() != '{') return WrongType(json, where, "object");
  return ForEachMember(json, [&](const std::string& key, Value value) -> Result {
    if (IsNull(value)) return {};
    auto readInto = [&](auto& member, std::string_view fieldKey) {
      return Read(value, member, std::string(name) + "." + std::string(fieldKey));
    };
    auto result = WithField(record, key, false, readInto);
    if (!result) result = WithField(record, key, true, readInto);
    if (result && !*result) return *result;
    return {};
  });
}

template <class T>
constexpr std::string_view TopName() {
  if constexpr (model::JsonCodable<T>) {
    return model::JsonRecord<T>::name;
  } else if constexpr (IsVector<T>::value) {
    return "list";
  } else {
    return "value";
  }
}

}  // namespace records_detail

template <class T>
std::string EncodeJson(const T& value) {
  std::string out;
  records_detail::Write(out, value);
  return out;
}

template <class T>
std::expected<T, std::string> DecodeJson(std::string_view body) {
  auto json = records_detail::TopValue(body);
  if (!json) return std::unexpected(std::move(json.error()));
  T value{};
  if (records_detail::IsNull(*json)) return value;
  if (auto read = records_detail::Read(*json, value, records_detail::TopName<T>()); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return value;
}

}  // namespace kesu::hub
