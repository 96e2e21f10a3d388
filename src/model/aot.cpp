// Reading an AOT configuration file. yaml-cpp builds the node tree (a JSON
// document reads the same way); the walk maps it onto the records by exact key,
// with the reading rules of the program's other YAML files (model/yaml_reader.hpp).
#include "model/aot.hpp"

#include "model/yaml_reader.hpp"

namespace kesu::model {

namespace {

using yaml::Field;
using yaml::Result;

constexpr Field<AotConfig> kConfigFields[] = {
    {"cpu", [](const YAML::Node& n, AotConfig& c) { return yaml::ReadText(n, c.CPU); }},
    {"target", [](const YAML::Node& n, AotConfig& c) { return yaml::ReadText(n, c.Target); }},
    {"targetAbi", [](const YAML::Node& n, AotConfig& c) { return yaml::ReadText(n, c.TargeAbi); }},
    {"xip", [](const YAML::Node& n, AotConfig& c) { return yaml::ReadSwitch(n, c.Xip); }},
    {"heapSize", [](const YAML::Node& n, AotConfig& c) { return yaml::ReadInteger(n, c.HeapSize); }},
    {"stackSize", [](const YAML::Node& n, AotConfig& c) { return yaml::ReadInteger(n, c.StackSize); }},
};

Result readConfig(const YAML::Node& node, AotConfig& out) { return yaml::ReadRecord(node, out, kConfigFields); }

constexpr Field<AotConfigs> kFileFields[] = {
    {"aotConfigs", [](const YAML::Node& n, AotConfigs& c) { return yaml::ReadList(n, c.Configs, readConfig); }},
};

}  // namespace

std::expected<AotConfigs, std::string> DecodeAotConfigs(std::string_view document) {
  AotConfigs configs;
  try {
    const YAML::Node root = YAML::Load(std::string(document));
    if (!root.IsDefined()) return configs;
    if (auto read = yaml::ReadRecord(root, configs, kFileFields); !read) return std::unexpected(read.error());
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
