// The reading rules shared by the program's YAML files (image definition,
// device file, AOT configuration). yaml-cpp builds the node tree; these
// helpers map it onto records by exact key:
//   - a text field takes a scalar as written ("1.0" stays 1.0, 0042 stays
//     "0042"); null leaves it empty;
//   - an integer field takes only an unquoted integer (decimal with optional
//     sign, or 0x/0o/0b forms) that fits in 64 bits;
//   - a switch takes only an unquoted YAML 1.1 boolean spelling (true/false,
//     yes/no, y/n, on/off, in lower case, capitalised or upper case);
//   - unknown keys are ignored; a node of the wrong shape or a key given twice
//     in one mapping is an error.
// Only the model's YAML readers include this header.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kesu::model::yaml {

using Result = std::expected<void, std::string>;

// " at line L, column C" for a node read from a document, or "" when it has no position.
std::string Where(const YAML::Node& node);

// The error "expected <what>" at the node's position.
Result WrongShape(const YAML::Node& node, const std::string& what);

Result ReadText(const YAML::Node& node, std::string& out);
Result ReadInteger(const YAML::Node& node, int64_t& out);
Result ReadSwitch(const YAML::Node& node, bool& out);

// One known key of a mapping and how its value is read into the record.
template <typename T>
struct Field {
  const char* key;
  Result (*read)(const YAML::Node&, T&);
};

// Walks one mapping: each known key is read once into its field; null reads as empty.
template <typename T, size_t N>
Result ReadRecord(const YAML::Node& node, T& out, const Field<T> (&fields)[N]) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return WrongShape(node, "a mapping");
  std::set<std::string> seen;
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    if (!seen.insert(key).second) return std::unexpected("key \"" + key + "\" already defined" + Where(entry.first));
    for (const auto& field : fields) {
      if (key != field.key) continue;
      if (auto read = field.read(entry.second, out); !read) return read;
      break;
    }
  }
  return {};
}

// Reads a sequence element by element, replacing `out`; null reads as empty.
template <typename Element>
Result ReadList(const YAML::Node& node, std::vector<Element>& out, Result (*readElement)(const YAML::Node&, Element&)) {
  out.clear();
  if (node.IsNull()) return {};
  if (!node.IsSequence()) return WrongShape(node, "a list");
  for (const auto& item : node) {
    Element element{};
    if (auto read = readElement(item, element); !read) return read;
    out.push_back(std::move(element));
  }
  return {};
}

}  // namespace kesu::model::yaml
