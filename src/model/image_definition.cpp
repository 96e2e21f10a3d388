// Reading an image definition from YAML. yaml-cpp builds a node tree; the
// walk below maps it onto the records by exact key, following the reading
// rules of the program's YAML files (model/yaml_reader.hpp): a scalar read
// into a text field is taken as written ("1.0" stays 1.0), null or a missing
// key leaves the field empty, unknown keys are ignored, and a node of the
// wrong shape or a key given twice in one mapping is an error.
#include "model/image_definition.hpp"

#include "model/yaml_reader.hpp"

namespace kesu::model {

namespace {

using yaml::Field;
using yaml::ReadList;
using yaml::ReadRecord;
using yaml::Result;

Result readTextList(const YAML::Node& node, std::vector<std::string>& out) {
  return ReadList(node, out, yaml::ReadText);
}

Result readBinary(const YAML::Node& node, Binary& out) {
  static const Field<Binary> fields[] = {
      {"path", [](const YAML::Node& n, Binary& b) { return yaml::ReadText(n, b.Path); }},
  };
  return ReadRecord(node, out, fields);
}

Result readBlob(const YAML::Node& node, DefinitionBlob& out) {
  static const Field<DefinitionBlob> fields[] = {
      {"name", [](const YAML::Node& n, DefinitionBlob& b) { return yaml::ReadText(n, b.Name); }},
      {"path", [](const YAML::Node& n, DefinitionBlob& b) { return yaml::ReadText(n, b.Path); }},
  };
  return ReadRecord(node, out, fields);
}

Result readConfig(const YAML::Node& node, DefinitionConfig& out) {
  static const Field<DefinitionConfig> fields[] = {
      {"environment", [](const YAML::Node& n, DefinitionConfig& c) { return readTextList(n, c.Environment); }},
      {"permissions", [](const YAML::Node& n, DefinitionConfig& c) { return readTextList(n, c.Permissions); }},
      {"entrypoint", [](const YAML::Node& n, DefinitionConfig& c) { return yaml::ReadText(n, c.Entrypoint); }},
      {"stackSize", [](const YAML::Node& n, DefinitionConfig& c) { return yaml::ReadInteger(n, c.StackSize); }},
      {"heapSize", [](const YAML::Node& n, DefinitionConfig& c) { return yaml::ReadInteger(n, c.HeapSize); }},
  };
  return ReadRecord(node, out, fields);
}

Result readDefinition(const YAML::Node& node, ImageDefinition& out) {
  static const Field<ImageDefinition> fields[] = {
      {"version", [](const YAML::Node& n, ImageDefinition& d) { return yaml::ReadText(n, d.Version); }},
      {"name", [](const YAML::Node& n, ImageDefinition& d) { return yaml::ReadText(n, d.Name); }},
      {"binaries", [](const YAML::Node& n, ImageDefinition& d) { return ReadList(n, d.Binaries, readBinary); }},
      {"config", [](const YAML::Node& n, ImageDefinition& d) { return readConfig(n, d.Config); }},
      {"blobs", [](const YAML::Node& n, ImageDefinition& d) { return ReadList(n, d.Blobs, readBlob); }},
  };
  return ReadRecord(node, out, fields);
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
