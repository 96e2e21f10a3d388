/*
 * Converts single yaml-cpp nodes into text, 64-bit integers and booleans, and words the errors for
 * nodes that do not fit. Each reader returns success on null without touching its output, so the
 * value the caller put there stands. Otherwise it checks the node and writes the output only once
 * the value is accepted. Refusals go through WrongShape, which appends the position from Where.
 */
#include "model/yaml_reader.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace kesu::model::yaml {

namespace {

// Plain scalars carry the tag "?"; quoted ones "!" and are always text.
bool isPlain(const YAML::Node& node, const char* explicitTag) { return node.Tag() == "?" || node.Tag() == explicitTag; }

bool parseInteger(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The sign is already gone, so "-0x10" gives -16. A bare "0x" stays decimal and fails at the x;
  // "010" has no prefix and reads as ten.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, magnitude, base);
  // from_chars stops at the first character that is no digit of the base, so "12ab" is caught by
  // ptr and a second sign by ec.
  if (ec != std::errc() || ptr != end) return false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  // Negating in unsigned arithmetic wraps, so a magnitude of 2^63 becomes the lowest int64_t
  // without signed overflow.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

constexpr std::array<std::pair<std::string_view, bool>, 22> kYamlBooleans = {{
    {"y", true},      {"Y", true},    {"yes", true},  {"Yes", true},  {"YES", true},    {"true", true},
    {"True", true},   {"TRUE", true}, {"on", true},   {"On", true},   {"ON", true},     {"n", false},
    {"N", false},     {"no", false},  {"No", false},  {"NO", false},  {"false", false}, {"False", false},
    {"FALSE", false}, {"off", false}, {"Off", false}, {"OFF", false},
}};

}  // namespace

std::string Where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return {};
  // yaml-cpp counts lines and columns from zero.
  return " at line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

Result WrongShape(const YAML::Node& node, const std::string& what) {
  return std::unexpected("expected " + what + Where(node));
}

Result ReadText(const YAML::Node& node, std::string& out) {
  if (node.IsNull()) return {};
  if (!node.IsScalar()) return WrongShape(node, "a text value");
  out = node.Scalar();
  return {};
}

Result ReadInteger(const YAML::Node& node, int64_t& out) {
  if (node.IsNull()) return {};
  if (!node.IsScalar() || !isPlain(node, "tag:yaml.org,2002:int") || !parseInteger(node.Scalar(), out)) {
    return WrongShape(node, "an integer");
  }
  return {};
}

Result ReadSwitch(const YAML::Node& node, bool& out) {
  if (node.IsNull()) return {};
  if (node.IsScalar() && isPlain(node, "tag:yaml.org,2002:bool")) {
    for (const auto& [spelling, value] : kYamlBooleans) {
      if (node.Scalar() == spelling) {
        out = value;
        return {};
      }
    }
  }
  // Reached by quoted scalars, lists and mappings, and by unlisted spellings such as "yEs" or 1.
  return WrongShape(node, "a boolean");
}

}  // namespace kesu::model::yaml
