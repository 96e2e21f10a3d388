// `kesu build` through the real program: the run step's own checks, where
// each kind of failure is printed, the exit statuses, the bundled example,
// and a third-party OCI tool (skopeo) reading and verifying a built image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

using namespace std::string_literals;

#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace kesu::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, not an error, so a comparison with expected
// bytes is what exposes it.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so a
// program started next sees all the bytes.
void writeFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

fs::path wasmFixture(const std::string& name) { return fs::path(KESU_WASM_FIXTURE_DIR) / (name + ".wasm"); }

// Returns the first executable match in PATH order, or an empty path when there is none, which
// callers must check.
fs::path findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Each test gets its own home and working directory, so the image store under the home starts
// without images from other tests, and the relative paths in a build.yaml refer to files the test
// itself put there.
class BuildCommand : public ::testing::Test {
 protected:
  RunResult Build(std::vector<std::string> args) {
    args.insert(args.begin(), "build");
    return RunKesu(Options(std::move(args)));
  }
  // Kept apart from Build because it adds no "build" word: the skopeo test takes the same
  // directories from here and swaps the binary.
  RunOptions Options(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.home = home_.Path();
    options.workdir = work_.Path();
    return options;
  }
  fs::path Work() const { return work_.Path(); }
  fs::path Store() const { return home_.Path() / ".kesu"; }

  TempDir home_{"kesu-home-"};
  TempDir work_{"kesu-work-"};
};

TEST_F(BuildCommand, HelpShowsTheUseTextWithoutFlagsMarker) {
  auto r = Build({"--help"});
  EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r);
  EXPECT_NE(r.out.find("kesu build [-f FILENAME]\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[flags]"), std::string::npos) << r.out;
  for (const char* text :
       {"image definition file", "verbose output", "skip validation of the buildfile", "\"build.yaml\""}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

TEST_F(BuildCommand, RunStepChecksTheFileName) {
  // These failures belong to the run step and are expected on standard output with standard error
  // empty. The second case passes no flag at all and so shows the default file name in its
  // message.
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"-f", ""}, "Error: buildfileName cannot be empty\n"},
      {{}, "Error: buildfileName 'build.yaml' does not exist\n"},
      {{"--filename", "sub/none.yaml"}, "Error: buildfileName 'sub/none.yaml' does not exist\n"},
  };
  for (const auto& c : cases) {
    auto r = Build(c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }

  // A stray positional argument is refused on the other stream: standard output stays empty,
  // without even the "Building from" line.
  auto extra = Build({"image"});
  EXPECT_EQ(extra.status, 1) << ::testing::PrintToString(extra);
  EXPECT_EQ(extra.out, "");
  EXPECT_TRUE(extra.err.starts_with("Error: ")) << extra.err;
}

TEST_F(BuildCommand, FatalFailuresGoToStandardError) {
  // A directory can be opened for reading but not read, so this reaches the read error rather than
  // the "does not exist" check, after the "Building from" line has been printed.
  fs::create_directory(Work() / "dir.yaml");
  auto unreadable = Build({"-f", "dir.yaml"});
  EXPECT_EQ(unreadable.status, 1) << ::testing::PrintToString(unreadable);
  EXPECT_EQ(unreadable.out, "Building from current Directory...\n");
  EXPECT_TRUE(std::regex_match(unreadable.err,
                               std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d read dir\.yaml: is a directory\n)")))
      << unreadable.err;

  // The s suffix keeps the leading NUL byte. As a plain C string the literal would end before its
  // first character and the file would be empty.
  writeFile(Work() / "app.wasm", "\0asm but not really"s);
  writeFile(Work() / "build.yaml", "version: 1\nname: app\nbinaries: [{path: app.wasm}]\n");
  // Neither flag changes the outcome: skipping validation does not skip parsing the module, and a
  // failed parse must leave no image folder in the store.
  for (const char* skip : {"--verbose", "--skip-validation"}) {
    auto r = Build({skip});
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(r);
    EXPECT_TRUE(r.err.starts_with("Error parsing Wasm module: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
    EXPECT_FALSE(fs::exists(Store() / "app"));
  }
}

// A feature devices lack: the decoder's line as it is, then what to do.
TEST_F(BuildCommand, RefusedFeatureNamesTheFeatureAndTheFlagsWithoutIt) {
  fs::copy_file(wasmFixture("feature_sat_float"), Work() / "app.wasm");
  writeFile(Work() / "build.yaml", "version: 1\nname: app\nbinaries: [{path: app.wasm}]\n");
  auto r = Build({});
  EXPECT_EQ(r.status, 1) << ::testing::PrintToString(r);
  EXPECT_EQ(r.err,
            "Error parsing Wasm module: 0000002c: unexpected opcode: 0xfc 0x0\n"
            "The module uses non-trapping float-to-int conversions, which devices do not run: build it without "
            "(AssemblyScript: --disable nontrapping-f2i; clang: -mno-nontrapping-fptoint).\n");
}

// Lower-case hex, high half of each byte first, the same form as the blob file names it is
// compared with: the byte 0xaf becomes "af".
std::string sha256(const std::string& bytes) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hash);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : hash) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

// The module with a custom section of `size` bytes of `fill` after it.
std::string withCustomSection(const std::string& module, size_t size, char fill) {
  // The appended NUL is the section id 0, which marks a custom section. Decoders may ignore its
  // contents, so the module stays valid whatever the filler is.
  std::string out = module + '\0';
  // Writes the section size as unsigned LEB128, seven bits at a time from the low end, with the
  // top bit set on all bytes but the last. For a size of 24 << 20 the value is 25165826, written
  // as 82 80 80 0c.
  for (size_t value = size + 2;;) {  // the name's length and the name "x"
    const char byte = static_cast<char>(value & 0x7f);
    value >>= 7;
    out.push_back(value != 0 ? static_cast<char>(byte | 0x80) : byte);
    if (value == 0) break;
  }
  return out + "\x01x" + std::string(size, fill);
}

// A module cut short and rewritten over and over by another process while
// builds read it: no build ends by a signal, every blob is named by the
// digest of its bytes, and a build that saw the change fails with its line
// (the file changed, or, read whole while it was short, not a module) and
// leaves the previous image.
TEST_F(BuildCommand, ModuleChangedWhileReadNeverGivesAWrongBlob) {
  const std::string plain = readFile(wasmFixture("image_plain"));
  // Both versions have the same length and differ only in the filler, so a read that mixes them
  // has the right size and is caught only by its digest matching neither.
  const std::string versions[] = {withCustomSection(plain, 24 << 20, 'a'), withCustomSection(plain, 24 << 20, 'b')};
  const fs::path module = Work() / "app.wasm";
  writeFile(module, versions[0]);
  writeFile(Work() / "build.yaml", "version: 1\nname: app\nbinaries: [{path: app.wasm}]\n");
  // This build runs before the changer starts, so the store already holds a complete image. The
  // checks in the loop below rely on that even when the first disturbed build fails.
  ASSERT_EQ(Build({}).status, 0);
  const std::string moduleBlobs[] = {sha256(versions[0]), sha256(versions[1])};

  // The child works on its copies of the strings made above. It must leave through _exit or by
  // being killed: returning would run the rest of the test and its destructors a second time.
  const pid_t changer = ::fork();
  ASSERT_GE(changer, 0);
  if (changer == 0) {
    // Opened without O_TRUNC and kept open, so the same file is changed in place. Replacing it by
    // a new file would leave a reader that already has it open undisturbed.
    const int fd = ::open(module.c_str(), O_WRONLY | O_CLOEXEC);
    for (size_t round = 0; fd >= 0; ++round) {
      const std::string& next = versions[round % 2];
      // Cuts the file to about 8 MiB, still holding the start of the previous version. During the
      // pause that follows, a reader finds a module whose custom section claims more bytes than
      // exist.
      if (::ftruncate(fd, static_cast<off_t>(next.size() / 3)) != 0) break;
      ::usleep(2000);
      for (size_t at = 0; at < next.size();) {
        // Explicit offsets leave no file position to rewind between rounds, and a short write
        // simply continues from where it stopped. Chunks of at most 1 MiB let a reader see new and
        // old bytes together.
        const ssize_t n =
            ::pwrite(fd, next.data() + at, std::min<size_t>(next.size() - at, 1 << 20), static_cast<off_t>(at));
        if (n <= 0) ::_exit(1);
        at += static_cast<size_t>(n);
      }
      ::usleep(3000);
    }
    ::_exit(1);
  }
  // A failed ASSERT returns from the test at once, so the child is stopped in a destructor. It is
  // also reaped there, before the fixture's directories are destroyed.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{changer};
  for (int run = 0; run < 8; ++run) {
    auto r = Build({});
    // Touching a mapped page beyond the end of a shortened file raises SIGBUS, which would show up
    // here as a signal instead of an exit status.
    ASSERT_EQ(r.signal, 0) << ::testing::PrintToString(r);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << ::testing::PrintToString(r);
    const fs::path blobs = Store() / "app" / "blobs" / "sha256";
    bool moduleBlob = false;
    for (const auto& entry : fs::directory_iterator(blobs)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(sha256(readFile(entry.path())), name);
      // Either version counts, since a successful build may have read either one and a failed
      // build leaves the image of an earlier run. Bytes from both would pass the name check above
      // but not this one.
      moduleBlob = moduleBlob || name == moduleBlobs[0] || name == moduleBlobs[1];
    }
    EXPECT_TRUE(moduleBlob) << "no blob holds a whole version of the module";
    EXPECT_TRUE(fs::exists(Store() / "app" / "index.json"));
    // The blob checks hold for both outcomes; only a failed build also has to explain itself.
    if (r.status == 0) continue;
    const std::string line = r.out + r.err;
    EXPECT_TRUE(line.find("error checking wasm module permissions: error reading Wasm file: read app.wasm: file "
                          "changed while it was read\n") != std::string::npos ||
                r.err.starts_with("Error parsing Wasm module: "))
        << ::testing::PrintToString(r);
  }
}

TEST_F(BuildCommand, PermissionViolationOutput) {
  fs::copy_file(wasmFixture("perm_mixed"), Work() / "app.wasm");
  // Grants three permissions but not vrim_gpio, so only the imports that need that one may be
  // reported.
  writeFile(Work() / "build.yaml",
            "version: 1\nname: app\nbinaries:\n  - path: app.wasm\nconfig:\n  permissions:\n"
            "    - networking\n    - vrim_messaging\n    - vrim_timers\n");
  auto r = Build({});
  EXPECT_EQ(r.status, 1) << ::testing::PrintToString(r);
  EXPECT_EQ(r.err, "");
  // The whole text is pinned: one line per refused import, then the advice once for the permission
  // they share. Only the example snippet has carriage returns.
  EXPECT_EQ(r.out,
            "Building from current Directory...\n"
            "vrim_gpio permission not granted for import: env.vrim_gpio_init\n"
            "vrim_gpio permission not granted for import: env.vrim_gpio_pin_set\n"
            "Please add 'vrim_gpio' to the permissions of the config section in the build.yaml file.\n"
            "Example:\r\nconfig:\r\n  permissions:\r\n    - vrim_gpio\n"
            "\n"
            "Permissions check failed. Please add the missing permissions to the config section in the build.yaml "
            "file.\n"
            "You can use the --skip-validation flag to skip this check, but it is not recommended.\n"
            "\n");
  EXPECT_FALSE(fs::exists(Store() / "app"));

  // The same files build once the check is skipped, which shows that the missing permission was
  // the sole obstacle.
  auto skipped = Build({"-s"});
  EXPECT_EQ(skipped.status, 0) << ::testing::PrintToString(skipped);
  EXPECT_EQ(skipped.out,
            "Building from current Directory...\n"
            "Buildfile permission validation skipped as requested.\n"
            "Image create complete.\n"
            "Image build location: " +
                (Store() / "app").string() + "\n");
}

TEST_F(BuildCommand, BundledExampleBuilds) {
  const fs::path example = fs::path(KESU_SOURCE_DIR) / "examples" / "hello";
  fs::copy_file(example / "build.yaml", Work() / "build.yaml");
  fs::copy_file(fs::path(KESU_EXAMPLES_BUILD_DIR) / "hello.wasm", Work() / "hello.wasm");
  auto r = Build({"-v", "-f", "build.yaml"});
  EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r);
  // Only the end is compared, because -v may print further lines before it.
  EXPECT_TRUE(
      r.out.ends_with("Buildfile permission validation completed successfully.\nImage create complete.\n"
                      "Image build location: " +
                      (Store() / "hello").string() + "\n"))
      << r.out;
  EXPECT_TRUE(fs::exists(Store() / "hello" / "index.json"));
}

// skopeo reads the layout through its index, fetches the manifest, config and
// layers by digest and verifies every digest while copying; a corrupted copy
// of the image must be refused.
TEST_F(BuildCommand, SkopeoReadsAndVerifiesTheLayout) {
  const fs::path skopeo = findProgram("skopeo");
  if (skopeo.empty()) GTEST_SKIP() << "skopeo is not installed";

  fs::copy_file(wasmFixture("perm_reexport"), Work() / "app.wasm");
  writeFile(Work() / "notes.txt", "hello from a blob\n");
  writeFile(Work() / "build.yaml",
            "version: 1\nname: oci-check\nbinaries: [{path: app.wasm}]\n"
            "config: {permissions: [vrim_timers], heapSize: 4096}\nblobs: [{path: notes.txt}]\n");
  auto built = Build({});
  ASSERT_EQ(built.status, 0) << ::testing::PrintToString(built);
  const fs::path image = Store() / "oci-check";

  auto runSkopeo = [&](std::vector<std::string> args) {
    // A global option of skopeo, so it has to stand before the subcommand. It lets the copy run
    // without a signature policy file on the machine.
    args.insert(args.begin(), "--insecure-policy");
    RunOptions options = Options(std::move(args));
    options.binary = skopeo;
    return RunKesu(options);
  };

  const fs::path copied = Work() / "copied";
  auto copy = runSkopeo({"copy", "oci:" + image.string(), "dir:" + copied.string()});
  ASSERT_EQ(copy.status, 0) << ::testing::PrintToString(copy);
  // The manifest skopeo found through index.json is ours, byte for byte, and
  // every blob it names came across unchanged.
  const std::string manifest = readFile(copied / "manifest.json");
  const std::string index = readFile(image / "index.json");
  std::smatch digest;
  // Takes the first digest in the index as the manifest's. The captured 64 hex digits are also the
  // name of its blob file.
  ASSERT_TRUE(std::regex_search(index, digest, std::regex("sha256:([0-9a-f]{64})")));
  EXPECT_EQ(manifest, readFile(image / "blobs" / "sha256" / digest[1].str()));
  size_t blobs = 0;
  for (const auto& entry : fs::directory_iterator(image / "blobs" / "sha256")) {
    const std::string name = entry.path().filename().string();
    // The manifest is itself a blob in this folder but does not name its own digest, so it is
    // passed over here; it was compared above.
    if (manifest.find("sha256:" + name) == std::string::npos) continue;
    EXPECT_EQ(readFile(copied / name), readFile(entry.path())) << name;
    ++blobs;
  }
  // Without the count, a manifest that named none of the stored blobs would pass the loop
  // unnoticed.
  EXPECT_EQ(blobs, 3u);  // config, module, notes.txt

  auto raw = runSkopeo({"inspect", "--raw", "oci:" + image.string()});
  ASSERT_EQ(raw.status, 0) << ::testing::PrintToString(raw);
  EXPECT_EQ(raw.out, manifest);

  // Flip the blob's bytes in a copy of the image: skopeo must notice.
  const fs::path tampered = Work() / "tampered";
  fs::copy(image, tampered, fs::copy_options::recursive);
  for (const auto& entry : fs::directory_iterator(tampered / "blobs" / "sha256")) {
    // One letter changes and the length stays 18 bytes, so the size recorded for the blob still
    // fits and only its digest can give the change away. The file keeps its old name.
    if (readFile(entry.path()) == "hello from a blob\n") writeFile(entry.path(), "hello from a blog\n");
  }
  auto refused = runSkopeo({"copy", "oci:" + tampered.string(), "dir:" + (Work() / "copied2").string()});
  EXPECT_NE(refused.status, 0) << ::testing::PrintToString(refused);
  EXPECT_NE(refused.err.find("Digest did not match"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace kesu::test
