// The OCI image layout documents an image directory holds besides its blobs:
// the layout marker, the image manifest and the image index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kesu::image {

inline constexpr const char* kManifestMediaType = "application/vnd.oci.image.manifest.v1+json";
inline constexpr const char* kIndexMediaType = "application/vnd.oci.image.index.v1+json";
inline constexpr const char* kWasmConfigMediaType = "application/vnd.wasm.config.v0+json";
inline constexpr const char* kModuleLayerMediaType = "wasm";
inline constexpr const char* kBlobLayerMediaType = "application/vnd.kesuio.image.v1.blob";

// A reference to one stored blob.
struct Descriptor {
  std::string MediaType;
  std::string Digest;  // "sha256:" + hex
  int64_t Size = 0;
};

struct Manifest {
  Descriptor Config;
  std::vector<Descriptor> Layers;  // module first, then the extra files
};

// The index points at the one manifest of the image.
struct Index {
  Descriptor Manifest;
};

std::string SerializeLayoutMarker();
std::string SerializeManifest(const Manifest& manifest);
std::string SerializeIndex(const Index& index);

}  // namespace kesu::image
