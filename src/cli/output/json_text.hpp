// Reading values out of JSON text that has already been checked, without
// building a tree: the members of an object, the elements of an array, a
// member path, a scalar's text. Values are views into the text, so a large
// answer is walked record by record in one pass.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::cli::output {

enum class JsonKind { Object, Array, String, Number, Literal };  // Literal: true, false, null

// The kind of the value `value` starts with (white space skipped).
JsonKind KindOf(std::string_view value);
bool IsNull(std::string_view value);

// The members of an object in their order. Next gives the key's literal
// (with its quotes) and the value's text.
class MemberReader {
 public:
  explicit MemberReader(std::string_view object);
  bool Next(std::string_view& keyLiteral, std::string_view& value);

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// The elements of an array in their order.
class ElementReader {
 public:
  explicit ElementReader(std::string_view array);
  bool Next(std::string_view& value);

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// A string literal's text: escapes decoded, a lone surrogate as U+FFFD.
std::string DecodeString(std::string_view literal);

// The member called `name` of `object`: matched exactly, else without
// regard to the case of ASCII letters, as records are decoded.
std::optional<std::string_view> Member(std::string_view object, std::string_view name);

// The members of one object, read once for several look-ups.
class ObjectIndex {
 public:
  explicit ObjectIndex(std::string_view object);
  // As Member.
  std::optional<std::string_view> Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string_view, std::string_view>> members_;  // key literal, value
};

// One step of a member path: a member name (none: the value itself), then
// an element index if given.
struct PathStep {
  std::string member;
  std::optional<size_t> index;
};
using Path = std::vector<PathStep>;

// The value at `path` below `value` (the value itself for an empty path).
// `members`, when given, is the index of `value`.
std::optional<std::string_view> At(std::string_view value, const Path& path, const ObjectIndex* members = nullptr);

// The value as one line of a table: a string's text, a number or literal as
// written, null as "", an object or array as compact JSON.
std::string CellText(std::string_view value);

// The value as compact JSON: tokens unchanged, white space between them dropped.
std::string Compact(std::string_view value);

}  // namespace kesu::cli::output
