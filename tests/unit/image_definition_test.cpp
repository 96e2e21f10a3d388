// The image definition file: YAML reading rules, the version and validation
// rules, file-name sanitising and where the module path leads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "image/definition.hpp"
#include "support/temp_dir.hpp"

namespace kesu::image {
namespace {

using model::ImageDefinition;

// Writes the text over build.yaml in `dir` and parses it, so one directory can serve a whole table
// of cases. The stream is a temporary that closes at the end of its statement, which puts the
// bytes on disk before the parser opens the file.
std::expected<ImageDefinition, BuildError> parseText(const test::TempDir& dir, const std::string& yaml) {
  const auto path = dir.Path() / "build.yaml";
  std::ofstream(path, std::ios::binary) << yaml;
  return parseBuildfile(path.string());
}

// Folds success into the word "parsed", so that accepted and rejected texts can share one table of
// expected strings.
std::string parseError(const test::TempDir& dir, const std::string& yaml) {
  auto parsed = parseText(dir, yaml);
  return parsed ? "parsed" : parsed.error().message;
}

// The text mixes the forms a definition may use: a flow list and a block list, a hexadecimal size
// (0x4000 is 16384) and a negative one. The unquoted version 1 arrives as the string "1", a blob
// without a name gets an empty one, and the unknown key `extra` is passed over without an error.
TEST(ParseBuildfile, ReadsEveryField) {
  test::TempDir dir;
  auto parsed = parseText(dir, R"(version: 1
name: sensor-app
binaries:
  - path: app.wasm
config:
  environment: [A=1, B=2]
  permissions:
    - vrim_gpio
    - networking
  entrypoint: start
  stackSize: 0x4000
  heapSize: -1
blobs:
  - name: settings
    path: data/settings.json
  - path: extra.bin
extra: {ignored: [1, 2]}
)");
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->Version, "1");
  EXPECT_EQ(parsed->Name, "sensor-app");
  ASSERT_EQ(parsed->Binaries.size(), 1u);
  EXPECT_EQ(parsed->Binaries[0].Path, "app.wasm");
  EXPECT_EQ(parsed->Config.Environment, (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(parsed->Config.Permissions, (std::vector<std::string>{"vrim_gpio", "networking"}));
  EXPECT_EQ(parsed->Config.Entrypoint, "start");
  EXPECT_EQ(parsed->Config.StackSize, 0x4000);
  EXPECT_EQ(parsed->Config.HeapSize, -1);
  ASSERT_EQ(parsed->Blobs.size(), 2u);
  EXPECT_EQ(parsed->Blobs[0].Name, "settings");
  EXPECT_EQ(parsed->Blobs[0].Path, "data/settings.json");
  EXPECT_EQ(parsed->Blobs[1].Name, "");
  EXPECT_EQ(parsed->Blobs[1].Path, "extra.bin");
}

// JSON is read by the same parser as flow-style YAML. A null, written `null` or `~`, counts as a
// field left out: strings stay empty and sizes stay 0.
TEST(ParseBuildfile, AcceptsJsonAndNulls) {
  test::TempDir dir;
  auto parsed = parseText(dir, R"({"version": "1", "name": null, "binaries": [{"path": "a.wasm"}],
                                   "config": {"stackSize": null, "entrypoint": ~}})");
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->Name, "");
  EXPECT_EQ(parsed->Config.StackSize, 0);
  EXPECT_EQ(parsed->Config.Entrypoint, "");
}

// Two kinds of failure are told apart. The version is compared as text, so 1.0 and '01' are
// refused although they equal 1 as numbers, and an empty file fails for its lack of a version.
// Wrong types, repeated keys and numbers out of range are invalid YAML: a quoted '64' is no
// integer, and 99999999999999999999 is beyond even an unsigned 64-bit value.
TEST(ParseBuildfile, ErrorTable) {
  const struct {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"version: 1\n", "parsed"},
      {"version: '1'\n", "parsed"},
      {"version: 1.0\n", "invalid version. Expected '1'"},
      {"version: '01'\n", "invalid version. Expected '1'"},
      {"name: abc\n", "invalid version. Expected '1'"},
      {"", "invalid version. Expected '1'"},
      {"Version: 1\n", "invalid version. Expected '1'"},  // keys are case-sensitive
      {"version: 1\nconfig:\n  stackSize: '64'\n", "invalid YAML"},
      {"version: 1\nconfig:\n  heapSize: 1.5\n", "invalid YAML"},
      {"version: 1\nconfig:\n  heapSize: 99999999999999999999\n", "invalid YAML"},
      {"version: 1\nconfig:\n  heapSize: big\n", "invalid YAML"},
      {"version: [1]\n", "invalid YAML"},
      {"version: 1\nbinaries:\n  path: a.wasm\n", "invalid YAML"},
      {"version: 1\nconfig: [a]\n", "invalid YAML"},
      {"version: 1\nconfig:\n  permissions: vrim_gpio\n", "invalid YAML"},
      {"version: 1\nname: a\nname: b\n", "invalid YAML"},
      {"just text\n", "invalid YAML"},
      {"version: 1\nname: [unclosed\n", "invalid YAML"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(parseError(dir, c.yaml), c.error) << c.yaml;
  }
}

// A file that cannot be opened gives a finished log line, with its own timestamp and newline,
// marked as final and meant for standard error.
TEST(ParseBuildfile, UnreadableFileIsAFatalLineOnStandardError) {
  test::TempDir dir;
  auto parsed = parseBuildfile((dir.Path() / "missing.yaml").string());
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().final);
  EXPECT_TRUE(parsed.error().toStderr);
  // "2024/01/31 12:00:00 open <path>: no such file or directory\n"
  EXPECT_TRUE(parsed.error().message.ends_with("/missing.yaml: no such file or directory\n")) << parsed.error().message;
  // The time varies from run to run, so only its shape is checked: slashes at positions 4 and 7 of
  // the date, and " open " right after the 19 characters of date and time.
  EXPECT_EQ(parsed.error().message.substr(4, 1) + parsed.error().message.substr(7, 1), "//");
  EXPECT_EQ(parsed.error().message.substr(19, 6), " open ");
}

// The first broken rule is the one reported: version, then name, then number of binaries, then the
// file's existence. The row with version "2", name "ab" and no binaries breaks three rules and
// names the version; with version "1" the same row names the name. Two characters are too few for
// a name and three are enough.
TEST(ValidateBuildfile, RulesInOrder) {
  test::TempDir dir;
  // An empty file is enough here, because validation asks whether the module exists and not what
  // it holds.
  std::ofstream(dir.Path() / "app.wasm") << "";
  const std::string definitionDir = dir.Path().string();
  auto definition = [](std::string version, std::string name, std::vector<std::string> paths) {
    ImageDefinition d;
    d.Version = std::move(version);
    d.Name = std::move(name);
    for (auto& p : paths) d.Binaries.push_back({std::move(p)});
    return d;
  };
  const struct {
    ImageDefinition definition;
    const char* error;
  } cases[] = {
      {definition("1", "abc", {"app.wasm"}), ""},
      {definition("1", "a-b_c", {"app.wasm"}), ""},
      {definition("1", "123", {"app.wasm"}), ""},
      {definition("2", "ab", {}), "invalid version: 2"},
      {definition("1", "ab", {}), "invalid name: ab"},
      {definition("1", "my.image", {"app.wasm"}), "invalid name: my.image"},
      {definition("1", "my image", {"app.wasm"}), "invalid name: my image"},
      {definition("1", "caf\xc3\xa9", {"app.wasm"}), "invalid name: caf\xc3\xa9"},
      {definition("1", "abc", {"app.wasm", "app.wasm"}), "invalid number of binaries: 2"},
      {definition("1", "abc", {}), "invalid number of binaries: 0"},
      {definition("1", "abc", {"other.wasm"}), "binary file does not exist: other.wasm"},
      // Joined as path segments: the leading slash does not make it absolute.
      {definition("1", "abc", {"/app.wasm"}), ""},
  };
  for (const auto& c : cases) {
    auto valid = validateBuildfile(definitionDir, c.definition);
    EXPECT_EQ(valid ? "" : valid.error(), c.error) << c.definition.Name;
  }
}

// Characters outside the kept set are dropped, not replaced, so "../etc/passwd" closes up to
// "..etcpasswd". Dots and spaces stay, and both bytes of the UTF-8 é go.
TEST(SanitizeFilename, KeepsOnlyPortableCharacters) {
  EXPECT_EQ(sanitizeFilename("a-b_c.1 2"), "a-b_c.1 2");
  EXPECT_EQ(sanitizeFilename("../etc/passwd"), "..etcpasswd");
  EXPECT_EQ(sanitizeFilename("caf\xc3\xa9:*?\\x"), "cafx");
  EXPECT_EQ(sanitizeFilename(""), "");
}

// Paths come out in their shortest form: no leading "./", doubled slashes merged, and ".."
// resolved by text, so "sub/deeper" with "../app.wasm" gives "sub/app.wasm". A module path with a
// leading slash still lands below the definition's directory.
TEST(DefinitionPaths, DirectoryAndModulePath) {
  const struct {
    const char* definitionPath;
    const char* binaryPath;
    const char* directory;
    const char* module;
  } cases[] = {
      {"build.yaml", "app.wasm", ".", "app.wasm"},
      {"./build.yaml", "out/app.wasm", ".", "out/app.wasm"},
      {"sub/build.yaml", "app.wasm", "sub", "sub/app.wasm"},
      {"sub/deeper/build.yaml", "../app.wasm", "sub/deeper", "sub/app.wasm"},
      {"/abs/build.yaml", "/app.wasm", "/abs", "/abs/app.wasm"},
      {"sub//build.yaml", "app.wasm", "sub", "sub/app.wasm"},
  };
  for (const auto& c : cases) {
    const std::string dir = DefinitionDirectory(c.definitionPath);
    EXPECT_EQ(dir, c.directory) << c.definitionPath;
    // The computed directory is passed on, not the expected one, so the row checks the two
    // functions as a chain.
    EXPECT_EQ(ModulePath(dir, c.binaryPath), c.module) << c.definitionPath;
  }
}

}  // namespace
}  // namespace kesu::image
