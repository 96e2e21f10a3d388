// `kesu push`: the archive, the upload request, the AOT step, and what stays
// on disk afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/hub_headers.hpp"
#include "support/hub_test.hpp"
#include "support/multipart.hpp"
#include "support/zip_entries.hpp"

namespace kesu::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUploadPath = "/api/registries/repositories/images";
constexpr const char* kAotPath = "/api/registries/repositories/images/aot";

// Binary mode keeps wasm and archive bytes unchanged. A file that cannot be opened reads as an
// empty string, not as an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture places everything in the .kesu directory of the test's home, where an image
// directory "app" and its archive "app.zip" lie side by side. Tests look there to see what a push
// left behind.
class PushTest : public HubTest {
 protected:
  fs::path Store() const { return home.Path() / ".kesu"; }
  fs::path ImageDir(const std::string& name) const { return Store() / name; }
  fs::path Archive(const std::string& name) const { return Store() / (name + ".zip"); }

  // A small image directory written by hand: the files a build leaves.
  void WriteImage(const std::string& name) const {
    home.WriteFile(".kesu/" + name + "/oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
    home.WriteFile(".kesu/" + name + "/index.json", R"({"schemaVersion":2})");
    // The length is given because the literal starts with a zero byte: without it the string would
    // be empty. The eight bytes are the wasm magic and version 1.
    home.WriteFile(".kesu/" + name + "/blobs/sha256/aa11", std::string("\0asm\1\0\0\0", 8));
    home.WriteFile(".kesu/" + name + "/blobs/sha256/0b22", R"({"layers":[]})");
  }

  // The image directory's files, relative, in the order the walk visits them.
  std::vector<std::string> WalkOrder(const fs::path& dir, const std::string& prefix = "") const {
    std::vector<fs::path> children;
    for (const auto& entry : fs::directory_iterator(dir)) children.push_back(entry.path());
    std::sort(children.begin(), children.end());
    std::vector<std::string> names;
    for (const auto& child : children) {
      const std::string name = prefix + child.filename().string();
      if (fs::is_directory(child)) {
        auto inner = WalkOrder(child, name + "/");
        names.insert(names.end(), inner.begin(), inner.end());
      } else {
        names.push_back(name);
      }
    }
    return names;
  }

  // Uploads and AOT requests land in one log at the hub; this picks those of one endpoint and
  // keeps their order of arrival.
  std::vector<RecordedRequest> Requests(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const auto& request : hub.Requests()) {
      if (request.Path() == path) found.push_back(request);
    }
    return found;
  }

  // Writes an AOT configuration file in the home directory; returns its path.
  std::string WriteAotConfig(const std::string& yaml) const {
    home.WriteFile("aot.yaml", yaml);
    return (home.Path() / "aot.yaml").string();
  }
};

// A real build, pushed with --keep: the upload carries exactly the archive,
// and the archive holds exactly the image directory's files, stored.
TEST_F(PushTest, UploadsTheArchiveOfAFreshBuild) {
  home.WriteFile("work/app.wasm", readFile(fs::path(KESU_WASM_FIXTURE_DIR) / "image_plain.wasm"));
  home.WriteFile("work/notes.txt", "a blob layer\n");
  home.WriteFile(
      "work/build.yaml",
      "version: 1\nname: app\nbinaries:\n  - path: app.wasm\nblobs:\n  - name: notes\n    path: notes.txt\n");
  RunOptions build = Options({"build"});
  // The build file names its inputs relative to itself, so the build runs in the directory that
  // holds them.
  build.workdir = home.Path() / "work";
  ASSERT_EQ(RunKesu(build).status, 0);

  // 201 counts as success just as 200 does in the tests below; 202 does not, as
  // RefusedUploadKeepsTheArchive shows.
  hub.On("POST", kUploadPath, Reply{201, R"({"ok":true})"});
  // The description must leave no trace: the exact target and the single multipart part checked
  // below leave no room for it.
  RunResult r = Run({"push", "app:v1", "--keep", "-d", "ignored description"});
  EXPECT_EQ(r.out, "Image file uploaded successfully\n");
  EXPECT_EQ(r.err, "") << "no progress line when standard error is not a terminal";
  EXPECT_EQ(r.status, 0);

  ASSERT_EQ(hub.Requests().size(), 1u);
  const RecordedRequest upload = hub.Requests()[0];
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.target, "/api/registries/repositories/images?image_name=app&tag=v1");
  EXPECT_EQ(HubHeadersOf(upload).size(), 2u);
  EXPECT_EQ(upload.Header("Authorization"), "Bearer test-access-token");
  // The boundary is not fixed, so only the start is compared. A missing header becomes an empty
  // string and fails the check.
  EXPECT_TRUE(upload.Header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(upload.HeaderCount("Content-Type"), 1u);

  auto parts = ParseMultipart(upload);
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->size(), 1u);
  const MultipartPart& part = parts->front();
  EXPECT_EQ(part.name, "file");
  // The file name sent is the archive's whole path, not just its last segment.
  EXPECT_EQ(part.filename, Archive("app").string());
  EXPECT_EQ(part.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(part.body, readFile(Archive("app"))) << "--keep leaves the archive that was sent";

  auto entries = ReadZipEntries(part.body);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    names.push_back(entry.name);
    // Method 0 is "stored" in the ZIP format: the entry holds the file's bytes uncompressed.
    EXPECT_EQ(entry.method, 0) << entry.name;
    EXPECT_EQ(entry.data, readFile(ImageDir("app") / entry.name)) << entry.name;
    EXPECT_EQ(entry.size, entry.data.size()) << entry.name;
  }
  // Vectors are compared, so the order of the entries counts as well as their names.
  EXPECT_EQ(names, WalkOrder(ImageDir("app")));
  // An assertion, because the lines below index up to 5. The four blobs take places 0 to 3, since
  // "blobs" sorts before "index.json" and "oci-layout".
  ASSERT_EQ(names.size(), 6u) << "module, blob, config, manifest, index, layout marker";
  EXPECT_TRUE(names[0].starts_with("blobs/sha256/"));
  EXPECT_EQ(names[4], "index.json");
  EXPECT_EQ(names[5], "oci-layout");
}

// The reference gives the query and the verbose lines; without --keep the
// archive is gone afterwards.
TEST_F(PushTest, ReferenceGivesNameAndTag) {
  struct Case {
    const char* reference;
    const char* name;
    const char* query;
    const char* tagLine;  // "" when no Tag line is printed
  };
  // The first colon splits name from tag, so "abc:b:c" has the tag "b:c", sent as "b%3Ac". In the
  // query a blank becomes "+" and a real plus "%2B". A trailing colon with nothing after it counts
  // as no tag.
  const Case cases[] = {
      {"myimage", "myimage", "image_name=myimage", ""},
      {"myimage:v1", "myimage", "image_name=myimage&tag=v1", "Tag: v1\n"},
      {"abc:b:c", "abc", "image_name=abc&tag=b%3Ac", "Tag: b:c\n"},
      {"my_img-2:", "my_img-2", "image_name=my_img-2", ""},
      {"img:1.0 beta+x", "img", "image_name=img&tag=1.0+beta%2Bx", "Tag: 1.0 beta+x\n"},
  };
  hub.On("POST", kUploadPath, Reply{200});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    WriteImage(c.name);
    // The hub's log grows across the cases, so each one is measured against the count before its
    // own push.
    const size_t before = hub.Requests().size();
    RunResult r = Run({"push", "-v", c.reference});
    // The Reference line shows the name without the tag, which has a line of its own.
    EXPECT_EQ(r.out, "Image Filename: " + ImageDir(c.name).string() + "\nReference: " + c.name + "\n" + c.tagLine +
                         "Uploading image file...\nImage file uploaded successfully\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(hub.Requests().size(), before + 1);
    EXPECT_EQ(hub.Requests().back().target, std::string(kUploadPath) + "?" + c.query);
    EXPECT_FALSE(fs::exists(Archive(c.name)));
    EXPECT_TRUE(fs::exists(ImageDir(c.name)));
  }
}

// An earlier --keep archive is replaced, not added to.
TEST_F(PushTest, ReplacesAnArchiveLeftByAnEarlierPush) {
  WriteImage("myimage");
  // The leftover is far larger than the new archive and is no ZIP file, so appending to it or
  // overwriting just its start would leave foreign bytes behind.
  home.WriteFile(".kesu/myimage.zip", std::string(100000, 'o'));
  hub.On("POST", kUploadPath, Reply{200});
  RunResult r = Run({"push", "myimage", "-k"});
  EXPECT_EQ(r.status, 0);
  auto entries = ReadZipEntries(readFile(Archive("myimage")));
  ASSERT_TRUE(entries) << entries.error();
  // Four entries are the four files WriteImage creates.
  EXPECT_EQ(entries->size(), 4u);
}

// An upload answered with anything but success ends with status 1 and leaves the archive even
// without --keep. The hub's status line is printed in verbose mode only.
TEST_F(PushTest, RefusedUploadKeepsTheArchive) {
  struct Case {
    Reply reply;
    bool verbose;
    const char* out;
  };
  const Case cases[] = {
      {Reply{500, "boom"}, false, "error uploading image file\n"},
      {Reply{500, "boom"}, true, "error uploading image file\nupload refused: 500 Internal Server Error\n"},
      {Reply{202}, true, "error uploading image file\nupload refused: 202 Accepted\n"},
  };
  WriteImage("myimage");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // Each refused push leaves an archive, so the previous one is removed first; otherwise the
    // check at the end would prove nothing about this case.
    fs::remove(Archive("myimage"));
    hub.On("POST", kUploadPath, c.reply);
    RunResult r = Run(c.verbose ? std::vector<std::string>{"push", "myimage", "--verbose"}
                                : std::vector<std::string>{"push", "myimage"});
    const std::string verboseHead =
        "Image Filename: " + ImageDir("myimage").string() + "\nReference: myimage\nUploading image file...\n";
    EXPECT_EQ(r.out, (c.verbose ? verboseHead : "") + c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(Archive("myimage")));
  }
}

// Nothing is expected to listen on local port 1, so the connection fails without leaving the
// machine. The changed address takes effect only once WriteProfile has stored it.
TEST_F(PushTest, UnreachableHub) {
  WriteImage("myimage");
  profile.serverUrl = "https://127.0.0.1:1";
  WriteProfile();
  RunResult quiet = Run({"push", "myimage"});
  EXPECT_EQ(quiet.out, "error uploading image file\n");
  EXPECT_EQ(quiet.status, 1);

  RunResult verbose = Run({"push", "-v", "myimage"});
  std::vector<std::string> lines = Lines(verbose.out);
  // Image filename, reference, upload notice, error, and the transport's reason: five lines, the
  // last two read by index below.
  ASSERT_EQ(lines.size(), 5u) << verbose.out;
  EXPECT_EQ(lines[3], "error uploading image file");
  // Leaving out the first letter matches both "Connect" and "connect".
  EXPECT_NE(lines[4].find("onnect"), std::string::npos) << "the transport's reason: " << lines[4];
  EXPECT_EQ(verbose.status, 1);
}

// The first round runs without any store directory, the second with a store that holds another
// image. The message must be the same, so the order of the two values matters: WriteImage creates
// the store.
TEST_F(PushTest, ImageNeverBuilt) {
  for (bool storeExists : {false, true}) {
    if (storeExists) WriteImage("other");
    RunResult r = Run({"push", "nothere:v1"});
    EXPECT_EQ(r.out,
              "error zipping image file:  lstat " + ImageDir("nothere").string() + ": no such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(Archive("nothere"))) << "a failed zip leaves no archive";
  }
  EXPECT_TRUE(hub.Requests().empty());
}

// The name becomes a path: only names a build can produce get that far.
TEST_F(PushTest, RefusesNamesThatAreNotImageNames) {
  // A real directory beside the store, which "../secret" would reach if the name were used as a
  // path. Its archive would then be the secret.zip looked for at the end.
  home.WriteFile("secret/id_rsa", "private key");
  for (const char* reference :
       {"../secret", "../../etc:v1", "..", "ab", "a:b:c", "a/b", "my image", ".kesu", "", ":v1", "abc\n"}) {
    SCOPED_TRACE(reference);
    // The message quotes the part before the first colon: "a" for "a:b:c", nothing for ":v1".
    // Without a colon find gives npos and the whole reference is taken.
    const std::string name = std::string(reference).substr(0, std::string(reference).find(':'));
    RunResult r = Run({"push", reference});
    EXPECT_EQ(r.out, "invalid image name \"" + name +
                         "\": use at least 3 characters, each a letter, a digit, \"_\" or \"-\"\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(hub.Requests().empty());
  EXPECT_FALSE(fs::exists(home.Path() / "secret.zip"));
  // Even the store must not appear: the name is refused before anything is written.
  EXPECT_FALSE(fs::exists(Store()));
}

// The argument count is checked first, then the login, then the name.
TEST_F(PushTest, ArgumentAndLoginChecks) {
  for (const auto& args : {std::vector<std::string>{"push"}, std::vector<std::string>{"push", "a1b", "c2d"}}) {
    RunResult r = Run(args);
    EXPECT_TRUE(r.err.starts_with("Error: invalid number of arguments, [IMAGE_NAME|IMAGE_NAME[:TAG] is required\n"))
        << r.err;
    EXPECT_EQ(r.status, 1);
  }
  // An expiry of 1 lies just after the epoch, so the token has long run out.
  profile.accessTokenExpiry = 1;
  WriteProfile();
  // This name would be refused too, so the answer "login required" shows that the login check
  // comes earlier.
  RunResult r = Run({"push", "../x"});
  EXPECT_EQ(r.out, "login required\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(hub.Requests().empty());
}

// Two targets, the first refused: both are sent, the push ends normally and
// the archive is deleted.
TEST_F(PushTest, AotStepSendsEveryTarget) {
  WriteImage("myimage");
  hub.On("POST", kUploadPath, Reply{200});
  // The replies are used in turn, one for each request: the first target gets the 500, the second
  // the 200.
  hub.On("POST", kAotPath, std::vector<Reply>{Reply{500, "no compiler for thumbv7em"}, Reply{200, "{}"}});
  // The first entry has no xip and a heap size of 0, the second sets every field. The bodies below
  // show the difference: xip is sent as false, while a zero heap size and an absent stack size are
  // left out.
  const std::string aot = WriteAotConfig(R"(aotConfigs:
  - cpu: cortex-m4
    target: thumbv7em
    targetAbi: eabi
    heapSize: 0
  - cpu: esp32s3
    target: xtensa
    targetAbi: gnu
    xip: true
    heapSize: 65536
    stackSize: 8192
)");
  RunResult r = Run({"push", "myimage:v1", "-a", aot});
  // The two lines are worded differently, "CPU" on failure and "CPUVariant" on success, and are
  // compared to the letter. The failure line carries the hub's reply body as its reason.
  EXPECT_EQ(r.out,
            "Image file uploaded successfully\n"
            "Starting AOT generation from manifest\n"
            "AOT configuration: Architecture: thumbv7em, CPU: cortex-m4 TargetAbi: eabi Xip: false failed with "
            "error: no compiler for thumbv7em\n"
            "AOT configuration: Architecture: xtensa, CPUVariant: esp32s3 TargetAbi: gnu Xip: true ,successfully "
            "created and pushed to the container registry\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(Archive("myimage")));

  auto requests = Requests(kAotPath);
  ASSERT_EQ(requests.size(), 2u);
  // Unlike the upload, this request has no query: image and tag travel in the JSON body.
  EXPECT_EQ(requests[0].target, kAotPath);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(HubHeadersOf(requests[0]), kHubHeaderSet);
  // Bodies are compared as text, so the order of the keys is fixed too.
  EXPECT_EQ(requests[0].body,
            R"({"image":"myimage","tag":"v1","target":"thumbv7em","cpu":"cortex-m4","targetAbi":"eabi","xip":false})");
  EXPECT_EQ(requests[1].body,
            R"({"image":"myimage","tag":"v1","target":"xtensa","cpu":"esp32s3","targetAbi":"gnu","xip":true,)"
            R"("heapSize":65536,"stackSize":8192})");
}

// The upload leaves the tag out of its query when there is none, but here the key is still sent,
// with an empty value. The push also shows that --keep holds through the AOT step.
TEST_F(PushTest, AotRequestWithoutTagCarriesAnEmptyTag) {
  WriteImage("myimage");
  hub.On("POST", kUploadPath, Reply{200});
  hub.On("POST", kAotPath, Reply{200, "{}"});
  const std::string aot = WriteAotConfig("aotConfigs:\n  - {cpu: m33, target: thumbv8m, targetAbi: eabihf}\n");
  RunResult r = Run({"push", "myimage", "--aotConfig", aot, "--keep"});
  EXPECT_EQ(r.status, 0);
  auto requests = Requests(kAotPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"image":"myimage","tag":"","target":"thumbv8m","cpu":"m33","targetAbi":"eabihf","xip":false})");
  EXPECT_TRUE(fs::exists(Archive("myimage")));
}

// Where the AOT step ends the push early, the archive stays and the status is 0.
TEST_F(PushTest, AotStepEndingEarlyKeepsTheArchive) {
  WriteImage("myimage");
  hub.On("POST", kUploadPath, Reply{200});
  const std::string missing = (home.Path() / "missing.yaml").string();
  // This is well-formed YAML, but "lots" is no number, so the failure comes from converting the
  // field and not from reading the file.
  const std::string broken = WriteAotConfig("aotConfigs: [{heapSize: lots}]\n");
  struct Case {
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {missing, "Error reading file: " + missing},
      {broken, "Error deserializing json from file: " + broken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Removed so that the archive found afterwards is the one this push made, not the previous
    // case's.
    fs::remove(Archive("myimage"));
    RunResult r = Run({"push", "myimage:v1", "-a", c.file});
    // The upload has already succeeded when the configuration is read, so its success line comes
    // before the error.
    EXPECT_EQ(r.out, "Image file uploaded successfully\nStarting AOT generation from manifest\n" + c.line + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(Archive("myimage")));
  }
  // Neither file yields a target, so no AOT request goes out, although both uploads did.
  EXPECT_TRUE(Requests(kAotPath).empty());
}

}  // namespace
}  // namespace kesu::test
