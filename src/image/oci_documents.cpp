// The documents follow the OCI image format (version 1.1) with only the fields
// this program fills. Every document is written as indented JSON (two spaces
// per level, no final line feed) with its keys in a fixed order:
//   oci-layout   imageLayoutVersion
//   descriptor   mediaType, digest, size [, platform, artifactType in the index]
//   manifest     schemaVersion, mediaType, config, layers
//   index        schemaVersion, mediaType, manifests (exactly one entry)
// The index's only entry names the platform the image runs on: architecture
// "wasm", os "wasip1", and the artifact type "wasm". No annotations (not even
// a reference name), urls, subject or artifact type of the manifest itself.
#include "image/oci_documents.hpp"

#include "wasmoci/json_document.hpp"

namespace kesu::image {

namespace {

using wasmoci::JsonDocument;

JsonDocument descriptorDocument(const Descriptor& descriptor) {
  JsonDocument doc = JsonDocument::object();
  doc["mediaType"] = descriptor.MediaType;
  doc["digest"] = descriptor.Digest;
  doc["size"] = descriptor.Size;
  return doc;
}

}  // namespace

std::string SerializeLayoutMarker() {
  JsonDocument doc = JsonDocument::object();
  doc["imageLayoutVersion"] = "1.0.0";
  return wasmoci::SerializeDocument(doc);
}

std::string SerializeManifest(const Manifest& manifest) {
  JsonDocument doc = JsonDocument::object();
  doc["schemaVersion"] = 2;
  doc["mediaType"] = kManifestMediaType;
  doc["config"] = descriptorDocument(manifest.Config);
  doc["layers"] = JsonDocument::array();
  for (const auto& layer : manifest.Layers) doc["layers"].push_back(descriptorDocument(layer));
  return wasmoci::SerializeDocument(doc);
}

std::string SerializeIndex(const Index& index) {
  JsonDocument entry = descriptorDocument(index.Manifest);
  entry["platform"] = JsonDocument{{"architecture", "wasm"}, {"os", "wasip1"}};
  entry["artifactType"] = "wasm";
  JsonDocument doc = JsonDocument::object();
  doc["schemaVersion"] = 2;
  doc["mediaType"] = kIndexMediaType;
  doc["manifests"] = JsonDocument::array({entry});
  return wasmoci::SerializeDocument(doc);
}

}  // namespace kesu::image
