// Reading a device file. yaml-cpp builds the node tree (JSON documents are
// YAML flow mappings, so they read the same way); the walk below maps the top
// mapping onto a DeviceAddObject by exact key, with the shared reading rules
// of model/yaml_reader.hpp:
//   - a text field takes a scalar as written, so `serialNumber: 0042` stays
//     "0042"; null leaves it empty;
//   - a switch takes only a plain (unquoted) scalar spelled as a YAML 1.1
//     boolean: y, yes, true, on and n, no, false, off, each in lower case,
//     capitalised or upper case ("Yes", "ON"); null leaves it false;
//   - a list or mapping where a value is expected, a key given twice, or a
//     top-level node that is not a mapping is an error.
#include "model/device_file.hpp"

#include "model/yaml_reader.hpp"

namespace kesu::model {

namespace {

using yaml::ReadSwitch;
using yaml::ReadText;

constexpr yaml::Field<DeviceAddObject> kFields[] = {
    {"serialNumber", [](const YAML::Node& n, DeviceAddObject& d) { return ReadText(n, d.SerialNumber); }},
    {"deviceName", [](const YAML::Node& n, DeviceAddObject& d) { return ReadText(n, d.DeviceName); }},
    {"cpu", [](const YAML::Node& n, DeviceAddObject& d) { return ReadText(n, d.CPU); }},
    {"target", [](const YAML::Node& n, DeviceAddObject& d) { return ReadText(n, d.Target); }},
    {"description", [](const YAML::Node& n, DeviceAddObject& d) { return ReadText(n, d.Description); }},
    {"enabled", [](const YAML::Node& n, DeviceAddObject& d) { return ReadSwitch(n, d.Enabled); }},
    {"targetAbi", [](const YAML::Node& n, DeviceAddObject& d) { return ReadText(n, d.TargetABI); }},
    {"aotEnabled", [](const YAML::Node& n, DeviceAddObject& d) { return ReadSwitch(n, d.AotEnabled); }},
    {"xip", [](const YAML::Node& n, DeviceAddObject& d) { return ReadSwitch(n, d.Xip); }},
};

}  // namespace

std::expected<DeviceAddObject, std::string> DecodeDeviceFile(std::string_view document) {
  DeviceAddObject device;
  try {
    const YAML::Node root = YAML::Load(std::string(document));
    if (!root.IsDefined()) return device;
    if (auto read = yaml::ReadRecord(root, device, kFields); !read) return std::unexpected(read.error());
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return device;
}

}  // namespace kesu::model
