// Reading a device file. yaml-cpp builds the node tree (JSON documents are
// YAML flow mappings, so they read the same way); the walk below maps the top
// mapping onto a DeviceAddObject by exact key:
//   - a text field takes a scalar as written, so `serialNumber: 0042` stays
//     "0042"; null leaves it empty;
//   - a switch takes only a plain (unquoted) scalar spelled as a YAML 1.1
//     boolean: y, yes, true, on and n, no, false, off, each in lower case,
//     capitalised or upper case ("Yes", "ON"); null leaves it false;
//   - a list or mapping where a value is expected, a key given twice, or a
//     top-level node that is not a mapping is an error.
#include "model/device_file.hpp"

#include <yaml-cpp/yaml.h>

#include <array>
#include <set>
#include <utility>

namespace kesu::model {

namespace {

using Result = std::expected<void, std::string>;

std::string where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return {};
  return " at line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

Result readText(const YAML::Node& node, std::string& out) {
  if (node.IsNull()) return {};
  if (!node.IsScalar()) return std::unexpected("expected a text value" + where(node));
  out = node.Scalar();
  return {};
}

constexpr std::array<std::pair<std::string_view, bool>, 22> kYamlBooleans = {{
    {"y", true},     {"Y", true},      {"yes", true},  {"Yes", true}, {"YES", true},  {"true", true},
    {"True", true},  {"TRUE", true},   {"on", true},   {"On", true},  {"ON", true},   {"n", false},
    {"N", false},    {"no", false},    {"No", false},  {"NO", false}, {"false", false}, {"False", false},
    {"FALSE", false}, {"off", false},  {"Off", false}, {"OFF", false},
}};

Result readSwitch(const YAML::Node& node, bool& out) {
  if (node.IsNull()) return {};
  // Quoted scalars carry the non-specific tag "!": they are text, not booleans.
  const bool plain = node.Tag() == "?" || node.Tag() == "tag:yaml.org,2002:bool";
  if (node.IsScalar() && plain) {
    for (const auto& [spelling, value] : kYamlBooleans) {
      if (node.Scalar() == spelling) {
        out = value;
        return {};
      }
    }
  }
  return std::unexpected("expected a boolean" + where(node));
}

struct Field {
  const char* key;
  Result (*read)(const YAML::Node&, DeviceAddObject&);
};

const Field kFields[] = {
    {"serialNumber", [](const YAML::Node& n, DeviceAddObject& d) { return readText(n, d.SerialNumber); }},
    {"deviceName", [](const YAML::Node& n, DeviceAddObject& d) { return readText(n, d.DeviceName); }},
    {"cpu", [](const YAML::Node& n, DeviceAddObject& d) { return readText(n, d.CPU); }},
    {"target", [](const YAML::Node& n, DeviceAddObject& d) { return readText(n, d.Target); }},
    {"description", [](const YAML::Node& n, DeviceAddObject& d) { return readText(n, d.Description); }},
    {"enabled", [](const YAML::Node& n, DeviceAddObject& d) { return readSwitch(n, d.Enabled); }},
    {"targetAbi", [](const YAML::Node& n, DeviceAddObject& d) { return readText(n, d.TargetABI); }},
    {"aotEnabled", [](const YAML::Node& n, DeviceAddObject& d) { return readSwitch(n, d.AotEnabled); }},
    {"xip", [](const YAML::Node& n, DeviceAddObject& d) { return readSwitch(n, d.Xip); }},
};

Result readDevice(const YAML::Node& node, DeviceAddObject& out) {
  if (!node.IsDefined() || node.IsNull()) return {};
  if (!node.IsMap()) return std::unexpected("expected a mapping" + where(node));
  std::set<std::string> seen;
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    if (!seen.insert(key).second) return std::unexpected("key \"" + key + "\" already defined" + where(entry.first));
    for (const auto& field : kFields) {
      if (key != field.key) continue;
      if (auto read = field.read(entry.second, out); !read) return read;
      break;
    }
  }
  return {};
}

}  // namespace

std::expected<DeviceAddObject, std::string> DecodeDeviceFile(std::string_view document) {
  DeviceAddObject device;
  try {
    const YAML::Node root = YAML::Load(std::string(document));
    if (auto read = readDevice(root, device); !read) return std::unexpected(read.error());
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return device;
}

}  // namespace kesu::model
