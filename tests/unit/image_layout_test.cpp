// Building an image end to end inside the process: progress lines, the OCI
// layout files with digests recomputed here, the configuration document, and
// replacing an earlier image only when the new one is complete.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "image/build_image.hpp"
#include "support/temp_dir.hpp"

namespace kesu::image {
namespace {

namespace fs = std::filesystem;

// Lower-case hexadecimal SHA-256, computed with OpenSSL directly so that the expected digests do
// not come from the builder under test. Each byte gives two digits, high half first, so 0x0f
// becomes "0f".
std::string sha256(const std::string& bytes) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hash);
  std::string hex;
  for (unsigned char b : hash) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// A file that cannot be opened reads as an empty string, with no error raised here.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Relative paths land in the test's own working directory, since SetUp has moved there. The stream
// closes within the statement, so the file is complete before a build reads it.
void writeFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string fixtureModule(const std::string& name) {
  return readFile(fs::path(KESU_WASM_FIXTURE_DIR) / (name + ".wasm"));
}

// Every file of a directory tree by relative path, with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Iterating over a missing directory would throw, so an image that was not built reads as an
  // empty map.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Only regular files are recorded, so a comparison of two trees does not notice an empty
    // directory.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
  }
  return files;
}

// HOME and the working directory point at fresh directories during each test.
class ImageBuild : public ::testing::Test {
 protected:
  // Both settings belong to the whole process, so tests of this fixture must not run at the same
  // time in one process. The old values are saved before anything changes, and an unset HOME is
  // kept apart from an empty one.
  void SetUp() override {
    const char* home = std::getenv("HOME");
    savedHome_ = home ? std::optional<std::string>(home) : std::nullopt;
    savedCwd_ = fs::current_path();
    ::setenv("HOME", home_.Path().c_str(), 1);
    fs::current_path(work_.Path());
  }
  // Runs before the temporary directories are destroyed, so the process has left `work_` by the
  // time it is removed. HOME is put back even when a test has unset it.
  void TearDown() override {
    fs::current_path(savedCwd_);
    if (savedHome_)
      ::setenv("HOME", savedHome_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

  // Built from `home_` and not from the environment, so it stays correct after a test unsets HOME.
  fs::path Store() const { return home_.Path() / ".kesu"; }

  struct Outcome {
    std::expected<void, BuildError> result;
    std::string out;
  };
  // Runs the build inside the test process. What it printed is returned beside the result, whether
  // the build succeeded or failed.
  Outcome Build(const std::string& definitionPath, BuildOptions options = {}) {
    std::ostringstream out;
    auto result = buildContainerImage(definitionPath, options, out);
    return {std::move(result), out.str()};
  }

  test::TempDir home_{"kesu-home-"};
  test::TempDir work_{"kesu-work-"};

 private:
  std::optional<std::string> savedHome_;
  fs::path savedCwd_;
};

// The whole output is compared, so wording and order are both fixed. The definition lies in "sub",
// hence no notice about the current directory, and the module is printed as the definition writes
// it, "app.wasm", not as the joined path.
TEST_F(ImageBuild, VerboseLinesInOrder) {
  writeFile("sub/app.wasm", fixtureModule("perm_mixed"));
  writeFile("sub/build.yaml",
            "version: 1\nname: app\nbinaries:\n  - path: app.wasm\nconfig:\n  permissions: [networking, "
            "vrim_messaging, vrim_timers, vrim_gpio]\n");
  auto build = Build("sub/build.yaml", {.verbose = true});
  ASSERT_TRUE(build.result) << build.result.error().message;
  EXPECT_EQ(build.out,
            "Parsing buildfile:  sub/build.yaml\n"
            "Building container image start...\n"
            "Validate image definition file...\n"
            "Creating Container Directory...\n"
            "Parsing wasm file app.wasm\n"
            "Checking Imports for necessary permissions...\n"
            "Checking Exports for necessary permissions...\n"
            "Creating OCI image layout...\n"
            "Creating image index...\n"
            "Creating image manifest...\n"
            "Add layers to image manifest...\n"
            "Computing hash for WASM module...\n"
            "Create WASM module layer...\n"
            "Creating zip file...\n"
            "Buildfile permission validation completed successfully.\n"
            "Image create complete.\n"
            "Image build location: " +
                (Store() / "app").string() + "\n");
}

// The definition lists no permissions, which this module needs, so both builds succeed only
// because validation is skipped. The notices about the current directory and the skipped check
// appear without verbose output too.
TEST_F(ImageBuild, CurrentDirectoryNoticeAndSkippedValidation) {
  writeFile("app.wasm", fixtureModule("perm_mixed"));
  writeFile("build.yaml", "version: 1\nname: app\nbinaries:\n  - path: app.wasm\n");

  auto verbose = Build("build.yaml", {.verbose = true, .skipValidation = true});
  ASSERT_TRUE(verbose.result) << verbose.result.error().message;
  EXPECT_TRUE(
      verbose.out.starts_with("Parsing buildfile:  build.yaml\nBuilding from current Directory...\n"
                              "Building container image start...\n"))
      << verbose.out;

  auto quiet = Build("build.yaml", {.skipValidation = true});
  ASSERT_TRUE(quiet.result) << quiet.result.error().message;
  EXPECT_EQ(quiet.out,
            "Building from current Directory...\n"
            "Buildfile permission validation skipped as requested.\n"
            "Image create complete.\n"
            "Image build location: " +
                (Store() / "app").string() + "\n");
}

// The expected documents are written out in full and chained by digest as the builder must do it:
// the configuration's digest goes into the manifest, and the manifest's digest and size into the
// index. Whitespace and key order therefore matter, since one changed byte alters the digests that
// follow.
TEST_F(ImageBuild, LayoutFilesAndDigests) {
  // The module is found beside the definition, the blobs from the working
  // directory; the decoys sit where the other rule would look.
  const std::string module = fixtureModule("perm_reexport");
  writeFile("sub/app.wasm", module);
  writeFile("app.wasm", "not a module");
  writeFile("data.bin", "calibration table");
  writeFile("sub/data.bin", "decoy");
  writeFile("empty.bin", "");
  writeFile("sub/build.yaml", R"(version: 1
name: sensor_app
binaries:
  - path: app.wasm
config:
  permissions: [vrim_timers]
  stackSize: 8192
blobs:
  - name: calibration
    path: data.bin
  - path: empty.bin
  - path: sub/app.wasm
)");
  auto build = Build("sub/build.yaml");
  ASSERT_TRUE(build.result) << build.result.error().message;

  const fs::path image = Store() / "sensor_app";
  const auto files = tree(image);
  const std::string moduleHex = sha256(module);
  const std::string dataHex = sha256("calibration table");
  const std::string emptyHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // The digest of no bytes is a known constant, which checks the helper before the other
  // comparisons rely on it.
  ASSERT_EQ(sha256(""), emptyHex);

  // Every blob is stored under the SHA-256 of its bytes.
  for (const auto& [name, bytes] : files) {
    if (name.starts_with("blobs/sha256/")) {
      // The prefix "blobs/sha256/" is 13 characters long, and what follows it must be the digest.
      EXPECT_EQ(name.substr(13), sha256(bytes));
    }
  }
  // The definition yields four layers but only three distinct contents, because the last blob is
  // the module again and shares its file. With configuration and manifest that makes five blobs,
  // plus the two files at the top.
  ASSERT_EQ(files.size(), 7u);  // oci-layout, index.json, module, data, empty, config, manifest
  EXPECT_EQ(files.at("oci-layout"), "{\n  \"imageLayoutVersion\": \"1.0.0\"\n}");

  // Layer digests come module first, then the blobs in the definition's order, with the repeated
  // one kept. The definition gives no entry point, so "on_init" appears, and the heap size it
  // leaves out is missing from "config". The timer function is listed under both exports and
  // imports.
  const std::string config = R"({
  "architecture": "wasm",
  "os": "wasip1",
  "layerDigests": [
    "sha256:)" + moduleHex + R"(",
    "sha256:)" + dataHex + R"(",
    "sha256:)" + emptyHex + R"(",
    "sha256:)" + moduleHex + R"("
  ],
  "config": {
    "stackSize": 8192
  },
  "module": {
    "entryPoint": "on_init",
    "exports": [
      "env.vrim_timer_create"
    ],
    "imports": [
      "env.vrim_timer_create",
      "wasi_snapshot_preview1.fd_write"
    ]
  }
})";
  // The lookup key is the digest of the expected text, so any difference in the configuration
  // makes `at` throw for a missing name before the texts are compared.
  ASSERT_EQ(files.at("blobs/sha256/" + sha256(config)), config);

  // One manifest entry, indented as it stands in the "layers" list. The name a definition gives a
  // blob has no place in it.
  auto layer = [](const std::string& mediaType, const std::string& hex, size_t size) {
    return "    {\n      \"mediaType\": \"" + mediaType + "\",\n      \"digest\": \"sha256:" + hex +
           "\",\n      \"size\": " + std::to_string(size) + "\n    }";
  };
  const std::string blobType = "application/vnd.kesuio.image.v1.blob";
  // The module's bytes appear twice under one digest, first as the "wasm" layer and last as a
  // plain blob: the media type follows the role in the definition, not the content. The 17 is the
  // length of "calibration table", and the empty file is still a layer, of size 0.
  const std::string manifest =
      "{\n  \"schemaVersion\": 2,\n"
      "  \"mediaType\": \"application/vnd.oci.image.manifest.v1+json\",\n"
      "  \"config\": {\n    \"mediaType\": \"application/vnd.wasm.config.v0+json\",\n"
      "    \"digest\": \"sha256:" +
      sha256(config) +
      "\",\n"
      "    \"size\": " +
      std::to_string(config.size()) +
      "\n  },\n"
      "  \"layers\": [\n" +
      layer("wasm", moduleHex, module.size()) + ",\n" + layer(blobType, dataHex, 17) + ",\n" +
      layer(blobType, emptyHex, 0) + ",\n" + layer(blobType, moduleHex, module.size()) + "\n  ]\n}";
  ASSERT_EQ(files.at("blobs/sha256/" + sha256(manifest)), manifest);

  EXPECT_EQ(files.at("index.json"),
            "{\n  \"schemaVersion\": 2,\n  \"mediaType\": \"application/vnd.oci.image.index.v1+json\",\n"
            "  \"manifests\": [\n    {\n      \"mediaType\": \"application/vnd.oci.image.manifest.v1+json\",\n"
            "      \"digest\": \"sha256:" +
                sha256(manifest) +
                "\",\n"
                "      \"size\": " +
                std::to_string(manifest.size()) +
                ",\n"
                "      \"platform\": {\n        \"architecture\": \"wasm\",\n        \"os\": \"wasip1\"\n      },\n"
                "      \"artifactType\": \"wasm\"\n    }\n  ]\n}");
  EXPECT_EQ(files.at("blobs/sha256/" + dataHex), "calibration table");
  EXPECT_EQ(files.at("blobs/sha256/" + moduleHex), module);
}

// An empty entry point counts as none and becomes "on_init". Sizes not set leave "config" as an
// empty object, while a module without listed exports has no "exports" key at all.
TEST_F(ImageBuild, ConfigDefaultsAndRepeatability) {
  writeFile("app.wasm", fixtureModule("image_plain"));
  writeFile("build.yaml", "version: 1\nname: plain\nbinaries: [{path: app.wasm}]\nconfig: {entrypoint: ''}\n");
  ASSERT_TRUE(Build("build.yaml").result);
  const auto first = tree(Store() / "plain");
  const std::string configPrefix = "{\n  \"architecture\": \"wasm\",";
  bool foundConfig = false;
  for (const auto& [name, bytes] : first) {
    // The configuration is recognised by how it begins, as its digest is not worked out here. The
    // flag makes sure that the loop did check one and did not pass by finding nothing.
    if (!bytes.starts_with(configPrefix)) continue;
    foundConfig = true;
    EXPECT_NE(bytes.find("\n  \"config\": {},\n  \"module\": {\n    \"entryPoint\": \"on_init\",\n"
                         "    \"imports\": [\n      \"wasi_snapshot_preview1.fd_write\"\n    ]\n  }\n}"),
              std::string::npos)
        << bytes;
    EXPECT_EQ(bytes.find("exports"), std::string::npos);
  }
  EXPECT_TRUE(foundConfig);

  ASSERT_TRUE(Build("build.yaml").result);
  // Names are digests, so equal trees mean that nothing varying between runs, such as a time,
  // enters the image.
  EXPECT_EQ(tree(Store() / "plain"), first);
}

// Both failing definitions use the name of the good image, so a build that touched the old files
// too early would show. One fails on permissions, the other on a blob that cannot be read.
TEST_F(ImageBuild, FailedBuildKeepsThePreviousImage) {
  writeFile("good.wasm", fixtureModule("image_plain"));
  writeFile("bad.wasm", fixtureModule("perm_mixed"));
  writeFile("good.yaml", "version: 1\nname: app\nbinaries: [{path: good.wasm}]\n");
  ASSERT_TRUE(Build("good.yaml").result);
  const auto previous = tree(Store() / "app");
  ASSERT_FALSE(previous.empty());

  const struct {
    const char* definition;
    const char* message;  // empty: final output (permission failure)
  } failures[] = {
      {"version: 1\nname: app\nbinaries: [{path: bad.wasm}]\n", ""},
      {"version: 1\nname: app\nbinaries: [{path: good.wasm}]\nblobs: [{path: missing.bin}]\n",
       "error reading blob file: open missing.bin: no such file or directory "},
  };
  for (const auto& failure : failures) {
    writeFile("next.yaml", failure.definition);
    auto build = Build("next.yaml");
    ASSERT_FALSE(build.result) << failure.definition;
    EXPECT_EQ(build.result.error().final, std::string(failure.message).empty());
    if (!build.result.error().final) {
      // The comparison is exact, down to the space that ends the message for the missing blob.
      EXPECT_EQ(build.result.error().message, failure.message);
    }
    EXPECT_EQ(tree(Store() / "app"), previous) << failure.definition;
    // Nothing but the image itself is left in the store.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(Store())) entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"app"});
  }

  // A good build of the same name replaces it.
  writeFile("other.yaml", "version: 1\nname: app\nbinaries: [{path: good.wasm}]\nconfig: {entrypoint: main}\n");
  ASSERT_TRUE(Build("other.yaml").result);
  // Only the entry point differs from the first build. That alone changes the configuration's
  // digest, and through it the manifest and the index.
  EXPECT_NE(tree(Store() / "app"), previous);
}

// The prefix of each message tells which step refused the definition. A wrong version is already
// refused while parsing, and a missing binary before validation starts. The path "." exists and so
// passes validation, then fails when read as a module, which happens even with the permission
// check skipped.
TEST_F(ImageBuild, ErrorMessages) {
  writeFile("app.wasm", fixtureModule("image_plain"));
  const struct {
    const char* definition;
    const char* message;
  } cases[] = {
      {"version: 1\nname: [x\n", "error parsing buildfile: invalid YAML"},
      {"version: 2\nname: app\n", "error parsing buildfile: invalid version. Expected '1'"},
      {"version: 1\nname: app\n", "error: no binary file specified in buildfile"},
      {"version: 1\nname: app\nbinaries: []\n", "error: no binary file specified in buildfile"},
      {"version: 1\nname: app\nbinaries: [{name: x}]\n", "error: no binary file specified in buildfile"},
      {"version: 1\nname: ab\nbinaries: [{path: app.wasm}]\n", "error validating buildfile: invalid name: ab"},
      {"version: 1\nname: app\nbinaries: [{path: app.wasm}, {path: app.wasm}]\n",
       "error validating buildfile: invalid number of binaries: 2"},
      {"version: 1\nname: app\nbinaries: [{path: gone.wasm}]\n",
       "error validating buildfile: binary file does not exist: gone.wasm"},
      {"version: 1\nname: app\nbinaries: [{path: .}]\n",
       "error checking wasm module permissions: error reading Wasm file: read .: is a directory"},
  };
  for (const auto& c : cases) {
    writeFile("build.yaml", c.definition);
    auto build = Build("build.yaml", {.skipValidation = true});
    ASSERT_FALSE(build.result) << c.definition;
    EXPECT_FALSE(build.result.error().final);
    EXPECT_EQ(build.result.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(Store() / "app"));

  ::unsetenv("HOME");
  // The file still holds the last case, whose module cannot be read, yet the error is about HOME:
  // the store's place is settled before the module is opened.
  auto noHome = Build("build.yaml");
  ASSERT_FALSE(noHome.result);
  EXPECT_EQ(noHome.result.error().message, "error getting home directory: $HOME is not defined");
}

}  // namespace
}  // namespace kesu::image
