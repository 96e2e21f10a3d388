// Reading an image definition from YAML. yaml-cpp builds a node tree; the
// walk below maps it onto the records by exact key, following the reading
// rules of the definition file:
//   - a scalar read into a text field is taken as written ("1.0" stays 1.0);
//   - an integer field takes only an unquoted integer (decimal with optional
//     sign, or 0x/0o/0b forms) that fits in 64 bits;
//   - null or a missing key leaves the field empty; unknown keys are ignored;
//   - a node of the wrong shape (a list where text is expected, ...) or a key
//     given twice in one mapping is an error.
#include "model/image_definition.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <functional>
#include <set>

namespace kesu::model {

namespace {

using Result = std::expected<void, std::string>;

std::string where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return {};
  return " at line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

Result wrongShape(const YAML::Node& node, const std::string& expected) {
  return std::unexpected("expected " + expected + where(node));
}

Result readText(const YAML::Node& node, std::string& out) {
  if (node.IsNull()) return {};
  if (!node.IsScalar()) return wrongShape(node, "a text value");
  out = node.Scalar();
  return {};
}

bool parseInteger(std::string text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.erase(0, 1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.erase(0, 2);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, magnitude, base);
  if (ec != std::errc() || ptr != end) return false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

Result readInteger(const YAML::Node& node, int64_t& out) {
  if (node.IsNull()) return {};
  // Quoted scalars carry the non-specific tag "!"; plain ones "?".
  const bool plainOrInt = node.Tag() == "?" || node.Tag() == "tag:yaml.org,2002:int";
  if (!node.IsScalar() || !plainOrInt || !parseInteger(node.Scalar(), out)) {
    return wrongShape(node, "an integer");
  }
  return {};
}

template <typename T>
using FieldReader = std::function<Result(const YAML::Node&, T&)>;

template <typename T>
struct Field {
  const char* key;
  FieldReader<T> read;
};

// Walks one mapping: each known key is read once into its field.
template <typename T>
Result readRecord(const YAML::Node& node, T& out, const std::vector<Field<T>>& fields) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return wrongShape(node, "a mapping");
  std::set<std::string> seen;
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    if (!seen.insert(key).second) return std::unexpected("key \"" + key + "\" already defined" + where(entry.first));
    for (const auto& field : fields) {
      if (key != field.key) continue;
      if (auto read = field.read(entry.second, out); !read) return read;
      break;
    }
  }
  return {};
}

template <typename Element>
Result readList(const YAML::Node& node, std::vector<Element>& out, Result (*readElement)(const YAML::Node&, Element&)) {
  out.clear();
  if (node.IsNull()) return {};
  if (!node.IsSequence()) return wrongShape(node, "a list");
  for (const auto& item : node) {
    Element element{};
    if (auto read = readElement(item, element); !read) return read;
    out.push_back(std::move(element));
  }
  return {};
}

Result readTextList(const YAML::Node& node, std::vector<std::string>& out) {
  return readList(node, out, readText);
}

Result readBinary(const YAML::Node& node, Binary& out) {
  static const std::vector<Field<Binary>> fields = {
      {"path", [](const YAML::Node& n, Binary& b) { return readText(n, b.Path); }},
  };
  return readRecord(node, out, fields);
}

Result readBlob(const YAML::Node& node, DefinitionBlob& out) {
  static const std::vector<Field<DefinitionBlob>> fields = {
      {"name", [](const YAML::Node& n, DefinitionBlob& b) { return readText(n, b.Name); }},
      {"path", [](const YAML::Node& n, DefinitionBlob& b) { return readText(n, b.Path); }},
  };
  return readRecord(node, out, fields);
}

Result readConfig(const YAML::Node& node, DefinitionConfig& out) {
  static const std::vector<Field<DefinitionConfig>> fields = {
      {"environment", [](const YAML::Node& n, DefinitionConfig& c) { return readTextList(n, c.Environment); }},
      {"permissions", [](const YAML::Node& n, DefinitionConfig& c) { return readTextList(n, c.Permissions); }},
      {"entrypoint", [](const YAML::Node& n, DefinitionConfig& c) { return readText(n, c.Entrypoint); }},
      {"stackSize", [](const YAML::Node& n, DefinitionConfig& c) { return readInteger(n, c.StackSize); }},
      {"heapSize", [](const YAML::Node& n, DefinitionConfig& c) { return readInteger(n, c.HeapSize); }},
  };
  return readRecord(node, out, fields);
}

Result readDefinition(const YAML::Node& node, ImageDefinition& out) {
  static const std::vector<Field<ImageDefinition>> fields = {
      {"version", [](const YAML::Node& n, ImageDefinition& d) { return readText(n, d.Version); }},
      {"name", [](const YAML::Node& n, ImageDefinition& d) { return readText(n, d.Name); }},
      {"binaries",
       [](const YAML::Node& n, ImageDefinition& d) { return readList(n, d.Binaries, readBinary); }},
      {"config", [](const YAML::Node& n, ImageDefinition& d) { return readConfig(n, d.Config); }},
      {"blobs",
       [](const YAML::Node& n, ImageDefinition& d) { return readList(n, d.Blobs, readBlob); }},
  };
  return readRecord(node, out, fields);
}

}  // namespace

std::expected<ImageDefinition, std::string> DecodeImageDefinition(std::string_view document) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(document));
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  ImageDefinition definition;
  try {
    if (auto read = readDefinition(root, definition); !read) return std::unexpected(read.error());
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return definition;
}

}  // namespace kesu::model
