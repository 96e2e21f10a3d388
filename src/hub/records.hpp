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
// are skipped; null leaves a field as it is; a value of the wrong JSON type
// is an error. Invalid JSON reports the reader's error text.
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

using Json = nlohmann::ordered_json;
using Result = std::expected<void, std::string>;

void WriteString(std::string& out, std::string_view text);
void WriteMap(std::string& out, const nlohmann::json& map);
bool KeyMatches(std::string_view fieldKey, std::string_view key, bool ignoreCase);
std::string KindName(const Json& value);
Result WrongType(const Json& value, std::string_view where, std::string_view wanted);
std::expected<Json, std::string> Parse(std::string_view body);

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

inline Result Read(const Json& json, std::string& out, std::string_view where) {
  if (!json.is_string()) return WrongType(json, where, "string");
  out = json.get_ref<const std::string&>();
  return {};
}
inline Result Read(const Json& json, bool& out, std::string_view where) {
  if (!json.is_boolean()) return WrongType(json, where, "bool");
  out = json.get<bool>();
  return {};
}
inline Result Read(const Json& json, int64_t& out, std::string_view where) {
  if (!json.is_number_integer() ||
      (json.is_number_unsigned() && json.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
    return WrongType(json, where, "int64");
  }
  out = json.get<int64_t>();
  return {};
}
inline Result Read(const Json& json, std::optional<bool>& out, std::string_view where) {
  bool value = false;
  if (auto read = Read(json, value, where); !read) return read;
  out = value;
  return {};
}
inline Result Read(const Json& json, nlohmann::json& out, std::string_view where) {
  if (!json.is_object()) return WrongType(json, where, "object");
  out = nlohmann::json::parse(json.dump());
  return {};
}
template <model::JsonCodable R>
Result Read(const Json& json, R& record, std::string_view where);
template <class T>
Result Read(const Json& json, std::vector<T>& out, std::string_view where) {
  if (!json.is_array()) return WrongType(json, where, "array");
  out.clear();
  out.resize(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i].is_null()) continue;
    if (auto read = Read(json[i], out[i], where); !read) return read;
  }
  return {};
}
template <class T>
Result Read(const Json& json, std::optional<std::vector<T>>& out, std::string_view where) {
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
Result Read(const Json& json, R& record, std::string_view where) {
  constexpr std::string_view name = model::JsonRecord<R>::name;
  if (!json.is_object()) return WrongType(json, where, "object");
  for (auto it = json.begin(); it != json.end(); ++it) {
    if (it->is_null()) continue;
    auto readInto = [&](auto& member, std::string_view key) {
      return Read(*it, member, std::string(name) + "." + std::string(key));
    };
    auto result = WithField(record, it.key(), false, readInto);
    if (!result) result = WithField(record, it.key(), true, readInto);
    if (result && !*result) return *result;
  }
  return {};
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
  auto json = records_detail::Parse(body);
  if (!json) return std::unexpected(std::move(json.error()));
  T value{};
  if (json->is_null()) return value;
  if (auto read = records_detail::Read(*json, value, records_detail::TopName<T>()); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return value;
}

}  // namespace kesu::hub
