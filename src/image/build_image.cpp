// The build runs in a fixed order: parse and validate the definition, check
// the module, then write the layout files in the order a reader may rely on:
// oci-layout, the module blob, the extra blobs, the configuration blob, the
// manifest blob and finally index.json. Blobs are named by the hex SHA-256 of
// exactly the bytes written. Everything is written into a staging directory
// that replaces the image directory only at the end.
//
// The module file is read once into memory: the bytes checked are the bytes
// hashed and stored, whatever happens to the file meanwhile, and a file that
// changes while it is read fails the build. Its digest is computed on a
// thread of its own from while it is read (image/module_file.hpp) until
// while the module is checked, and its blob written into the staging
// directory on another while the check runs.
#include "image/build_image.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "image/container_config.hpp"
#include "image/definition.hpp"
#include "image/digest.hpp"
#include "image/image_store.hpp"
#include "image/module_file.hpp"
#include "image/oci_documents.hpp"
#include "image/permission_check.hpp"
#include "util/file_io.hpp"

namespace kesu::image {

namespace {

// The messages of one kind of blob; the suffix ends both.
struct BlobMessages {
  const char* createFailed;
  const char* writeFailed;
  const char* suffix;
  const char* afterCreate = nullptr;  // verbose line between creating and writing
};

constexpr BlobMessages kModuleBlob{"error creating binary layer entry in zip: ",
                                   "error writing binary layer entry to zip: ", "", "Creating zip file..."};
constexpr BlobMessages kExtraBlob{"error creating blob entry in zip: ", "error writing blob entry to zip: ", " "};
constexpr BlobMessages kConfigBlob{"error creating config entry: ", "error writing config entry: ", " "};
constexpr BlobMessages kManifestBlob{"error creating manifest entry: ", "error writing manifest entry: ", ""};

void progress(const BuildOptions& options, std::ostream& out, std::string_view line) {
  if (options.verbose) out << line << "\n";
}

// The outcome of copying the module's blob: the error text of the step that failed.
struct ModuleBlobCopy {
  std::optional<std::string> createFailed;
  std::optional<std::string> writeFailed;
};

class LayoutWriter {
 public:
  LayoutWriter(std::string imageDir, const BuildOptions& options, std::ostream& out)
      : imageDir_(std::move(imageDir)), blobsDir_(imageDir_ + "/blobs/sha256"), options_(options), out_(out) {}

  const std::string& BlobsDir() const { return blobsDir_; }

  void Progress(std::string_view line) { progress(options_, out_, line); }

  // Stores `bytes` under its digest; returns its descriptor.
  std::expected<Descriptor, BuildError> WriteBlob(const char* mediaType, std::string_view bytes,
                                                  const BlobMessages& messages) {
    Descriptor descriptor{mediaType, DigestText(bytes), static_cast<int64_t>(bytes.size())};
    const std::string path = blobsDir_ + "/" + descriptor.Digest.substr(kDigestPrefix.size());
    auto file = util::OutputFile::Create(path);
    if (!file) return std::unexpected(Failure(messages.createFailed + file.error() + messages.suffix));
    if (messages.afterCreate) Progress(messages.afterCreate);
    if (auto written = file->WriteAndClose(bytes); !written) {
      return std::unexpected(Failure(messages.writeFailed + written.error() + messages.suffix));
    }
    return descriptor;
  }

  // Stores the module under `digest`, its bytes' digest, printing nothing:
  // this runs on the digest's thread while the module is checked, and
  // ModuleLayer later tells what happened at the blob's place in the layout.
  ModuleBlobCopy WriteModuleBlob(const std::vector<std::string_view>& pieces, const std::string& digest) const {
    auto file = util::OutputFile::Create(blobsDir_ + "/" + digest.substr(kDigestPrefix.size()));
    if (!file) return {file.error(), std::nullopt};
    if (auto written = file->WriteAndClose(pieces); !written) return {std::nullopt, written.error()};
    return {};
  }

  // The module's layer descriptor once its blob was copied, with the lines
  // and errors the copy would have printed in place.
  std::expected<Descriptor, BuildError> ModuleLayer(const ModuleBlobCopy& copy, const ModuleBytes& module,
                                                    const std::string& digest) {
    const BlobMessages& messages = kModuleBlob;
    if (copy.createFailed)
      return std::unexpected(Failure(messages.createFailed + *copy.createFailed + messages.suffix));
    if (messages.afterCreate) Progress(messages.afterCreate);
    if (copy.writeFailed) return std::unexpected(Failure(messages.writeFailed + *copy.writeFailed + messages.suffix));
    return Descriptor{kModuleLayerMediaType, digest, static_cast<int64_t>(module.Size())};
  }

  std::expected<void, BuildError> WriteTopLevel(const char* name, std::string_view bytes, const char* createFailed,
                                                const char* writeFailed) {
    const std::string path = imageDir_ + "/" + name;
    auto file = util::OutputFile::Create(path);
    if (!file) return std::unexpected(Failure(createFailed + file.error()));
    if (auto written = file->WriteAndClose(bytes); !written)
      return std::unexpected(Failure(writeFailed + written.error()));
    return {};
  }

 private:
  std::string imageDir_;
  std::string blobsDir_;
  const BuildOptions& options_;
  std::ostream& out_;
};

std::expected<Manifest, BuildError> writeLayers(LayoutWriter& writer, const ModuleBytes& module,
                                                const std::string& moduleDigest, const ModuleBlobCopy& moduleCopy,
                                                const model::ImageDefinition& definition) {
  Manifest manifest;
  writer.Progress("Computing hash for WASM module...");
  writer.Progress("Create WASM module layer...");
  auto moduleLayer = writer.ModuleLayer(moduleCopy, module, moduleDigest);
  if (!moduleLayer) return std::unexpected(moduleLayer.error());
  manifest.Layers.push_back(*moduleLayer);

  for (const auto& blob : definition.Blobs) {
    auto bytes = util::ReadWholeFile(blob.Path);
    if (!bytes) return std::unexpected(Failure("error reading blob file: " + bytes.error() + " "));
    auto layer = writer.WriteBlob(kBlobLayerMediaType, *bytes, kExtraBlob);
    if (!layer) return std::unexpected(layer.error());
    manifest.Layers.push_back(*layer);
  }
  return manifest;
}

std::expected<void, BuildError> writeLayout(LayoutWriter& writer, const ModuleBytes& module,
                                            const std::string& moduleDigest, const ModuleBlobCopy& moduleCopy,
                                            const model::ImageDefinition& definition, const DecodedModule& decoded) {
  writer.Progress("Creating OCI image layout...");
  if (auto marker = writer.WriteTopLevel("oci-layout", SerializeLayoutMarker(),
                                         "error creating oci-layout entry: ", "error creating oci-layout entry: ");
      !marker) {
    return marker;
  }
  writer.Progress("Creating image index...");
  writer.Progress("Creating image manifest...");
  writer.Progress("Add layers to image manifest...");
  auto manifest = writeLayers(writer, module, moduleDigest, moduleCopy, definition);
  if (!manifest) return std::unexpected(manifest.error());

  wasmoci::WasmConfig config = generateContainerConfig(decoded, definition);
  for (const auto& layer : manifest->Layers) config.LayerDigests.push_back(layer.Digest);
  auto configBlob = writer.WriteBlob(kWasmConfigMediaType, wasmoci::EncodeWasmConfig(config), kConfigBlob);
  if (!configBlob) return std::unexpected(configBlob.error());
  manifest->Config = *configBlob;

  auto manifestBlob = writer.WriteBlob(kManifestMediaType, SerializeManifest(*manifest), kManifestBlob);
  if (!manifestBlob) return std::unexpected(manifestBlob.error());

  return writer.WriteTopLevel("index.json", SerializeIndex(Index{*manifestBlob}),
                              "error creating image index entry: ", "error writing image index entry: ");
}

}  // namespace

std::expected<void, BuildError> buildContainerImage(const std::string& definitionPath, const BuildOptions& options,
                                                    std::ostream& out) {
  auto store = ImageStoreDirectory();
  if (!store) return std::unexpected(Failure("error getting home directory: " + store.error()));
  progress(options, out, "Parsing buildfile:  " + definitionPath);
  const std::string definitionDir = DefinitionDirectory(definitionPath);
  if (IsCurrentDirectory(definitionDir)) out << "Building from current Directory...\n";
  progress(options, out, "Building container image start...");

  auto definition = parseBuildfile(definitionPath);
  if (!definition) return std::unexpected(Wrap("error parsing buildfile: ", definition.error()));
  if (definition->Binaries.empty() || definition->Binaries.front().Path.empty()) {
    return std::unexpected(Failure("error: no binary file specified in buildfile"));
  }
  progress(options, out, "Validate image definition file...");
  if (auto valid = validateBuildfile(definitionDir, *definition); !valid) {
    return std::unexpected(Failure("error validating buildfile: " + valid.error()));
  }

  progress(options, out, "Creating Container Directory...");
  if (auto made = util::MakeDirectories(*store); !made) {
    return std::unexpected(Failure("error creating container directory: " + made.error()));
  }
  const std::string imageDir = *store + "/" + sanitizeFilename(definition->Name);
  const std::string& binaryPath = definition->Binaries.front().Path;
  progress(options, out, "Parsing wasm file " + binaryPath);
  PendingDigest moduleHash;
  auto bytes = ReadModuleFile(ModulePath(definitionDir, binaryPath), nullptr, &moduleHash);
  if (!bytes) {
    return std::unexpected(
        Wrap("error checking wasm module permissions: ", Failure("error reading Wasm file: " + bytes.error())));
  }
  ModuleBytes module = ModuleBytes::Prepare(std::move(*bytes));
  // The staging directory is made before the module is checked, so that the
  // digest's thread can go on to write the module's blob into it while the
  // check runs. Its errors, like the blob's, are told only where they would
  // be if it were made after the check.
  auto staged = StagedImage::Begin(imageDir);
  std::optional<LayoutWriter> writer;
  std::expected<void, std::string> blobsDir = std::unexpected(std::string());
  if (staged) {
    writer.emplace(staged->Path(), options, out);
    blobsDir = util::MakeDirectories(writer->BlobsDir());
  }
  std::string moduleDigest;
  ModuleBlobCopy moduleCopy;
  std::thread storing([&] {
    moduleDigest = std::string(kDigestPrefix) + moduleHash.Wait();
    if (blobsDir) moduleCopy = writer->WriteModuleBlob(module.Pieces(), moduleDigest);
  });
  // A module the decoder reads on threads of its own is first moved into
  // shares: its digest and blob are made by then.
  auto doneStoring = [&] {
    if (storing.joinable()) storing.join();
  };
  auto decoded =
      checkModuleBytesPermissions(module, {options.verbose, options.skipValidation}, *definition, out, doneStoring);
  doneStoring();
  if (!decoded) return std::unexpected(Wrap("error checking wasm module permissions: ", decoded.error()));

  if (!staged) return std::unexpected(Failure(staged.error()));
  if (!blobsDir) return std::unexpected(Failure("error creating container blobs directory: " + blobsDir.error()));
  if (auto written = writeLayout(*writer, module, moduleDigest, moduleCopy, *definition, *decoded); !written) {
    return written;
  }
  if (auto committed = staged->Commit(); !committed) return std::unexpected(Failure(committed.error()));

  out << (options.skipValidation ? "Buildfile permission validation skipped as requested.\n"
                                 : "Buildfile permission validation completed successfully.\n");
  out << "Image create complete.\n";
  out << "Image build location: " << imageDir << "\n";
  return {};
}

}  // namespace kesu::image
