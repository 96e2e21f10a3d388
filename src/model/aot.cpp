// Reading an AOT configuration file. yaml-cpp builds the node tree (a JSON
// document reads the same way); the walk maps it onto the records by exact key,
// with the reading rules of the program's other YAML files:
//   - a text field takes a scalar as written; null leaves it empty;
//   - an integer field takes only an unquoted integer (decimal with optional
//     sign, or 0x/0o/0b forms) that fits in 64 bits;
//   - a switch takes only an unquoted YAML 1.1 boolean spelling (true/false,
//     yes/no, y/n, on/off, in lower case, capitalised or upper case);
//   - unknown keys are ignored; a node of the wrong shape or a key given twice
//     in one mapping is an error.
#include "model/aot.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <set>

namespace kesu::model {

namespace {

using Result = std::expected<void, std::string>;

std::string where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return {};
  return " at line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

Result expected(const YAML::Node& node, const std::string& what) {
  return std::unexpected("expected " + what + where(node));
}

// Plain scalars carry the tag "?"; quoted ones "!" and are always text.
bool isPlain(const YAML::Node& node, const char* explicitTag) { return node.Tag() == "?" || node.Tag() == explicitTag; }

Result readText(const YAML::Node& node, std::string& out) {
  if (node.IsNull()) return {};
  if (!node.IsScalar()) return expected(node, "a text value");
  out = node.Scalar();
  return {};
}

bool parseInteger(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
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
  if (!node.IsScalar() || !isPlain(node, "tag:yaml.org,2002:int") || !parseInteger(node.Scalar(), out)) {
    return expected(node, "an integer");
  }
  return {};
}

Result readSwitch(const YAML::Node& node, bool& out) {
  static const std::set<std::string> yes = {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static const std::set<std::string> no = {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  if (node.IsNull()) return {};
  if (node.IsScalar() && isPlain(node, "tag:yaml.org,2002:bool")) {
    const bool isYes = yes.contains(node.Scalar());
    if (isYes || no.contains(node.Scalar())) {
      out = isYes;
      return {};
    }
  }
  return expected(node, "a boolean");
}

template <typename T>
struct Field {
  const char* key;
  Result (*read)(const YAML::Node&, T&);
};

template <typename T, size_t N>
Result readRecord(const YAML::Node& node, T& out, const Field<T> (&fields)[N]) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return expected(node, "a mapping");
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

constexpr Field<AotConfig> kConfigFields[] = {
    {"cpu", [](const YAML::Node& n, AotConfig& c) { return readText(n, c.CPU); }},
    {"target", [](const YAML::Node& n, AotConfig& c) { return readText(n, c.Target); }},
    {"targetAbi", [](const YAML::Node& n, AotConfig& c) { return readText(n, c.TargeAbi); }},
    {"xip", [](const YAML::Node& n, AotConfig& c) { return readSwitch(n, c.Xip); }},
    {"heapSize", [](const YAML::Node& n, AotConfig& c) { return readInteger(n, c.HeapSize); }},
    {"stackSize", [](const YAML::Node& n, AotConfig& c) { return readInteger(n, c.StackSize); }},
};

Result readConfigList(const YAML::Node& node, AotConfigs& out) {
  out.Configs.clear();
  if (node.IsNull()) return {};
  if (!node.IsSequence()) return expected(node, "a list");
  for (const auto& item : node) {
    AotConfig config;
    if (auto read = readRecord(item, config, kConfigFields); !read) return read;
    out.Configs.push_back(std::move(config));
  }
  return {};
}

constexpr Field<AotConfigs> kFileFields[] = {
    {"aotConfigs", readConfigList},
};

}  // namespace

std::expected<AotConfigs, std::string> DecodeAotConfigs(std::string_view document) {
  AotConfigs configs;
  try {
    const YAML::Node root = YAML::Load(std::string(document));
    if (!root.IsDefined()) return configs;
    if (auto read = readRecord(root, configs, kFileFields); !read) return std::unexpected(read.error());
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return configs;
}

AotRequest MakeAotRequest(const std::string& image, const std::string& tag, const AotConfig& config) {
  AotRequest request;
  request.Image = image;
  request.Tag = tag;
  request.Target = config.Target;
  request.Cpu = config.CPU;
  request.TargetAbi = config.TargeAbi;
  request.Xip = config.Xip;
  request.HeapSize = config.HeapSize;
  request.StackSize = config.StackSize;
  return request;
}

}  // namespace kesu::model
