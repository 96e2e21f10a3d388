// The image archive: entries, order, headers and data read back with an
// independent reader, and what a failed zip leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "net/archive.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace kesu::net {
namespace {

namespace fs = std::filesystem;

// Each test lays out a tree under a temporary directory, runs zipDirectory on its "image" part and
// reads the resulting bytes back through test::ReadZipEntries, so the writer is not checked
// against itself. GoogleTest builds a new fixture for each test, and with it a new work_, so tests
// share no files. The order within a test matters: files, modes and times must be in place before
// the zip call, and the archive is read only after it succeeded.
class ZipDirectoryTest : public ::testing::Test {
 protected:
  std::string Dir() const { return (work_.Path() / "image").string(); }
  std::string Archive() const { return (work_.Path() / "image.zip").string(); }

  // The path is relative to the work directory, not to Dir(), so image files need the "image/"
  // prefix, while "image.zip" plants an older archive. Setting the mode after the write keeps the
  // umask out of it and lets a 0444 file receive its bytes first.
  void WriteFile(const std::string& relative, const std::string& bytes, mode_t mode = 0644) const {
    const fs::path path = work_.Path() / relative;
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the bytes are on file before
    // the mode changes.
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
  }

  std::string ReadArchive() const {
    std::ifstream in(Archive(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir work_{"kesu-zip-"};
};

TEST_F(ZipDirectoryTest, StoresEveryFileInWalkOrderWithItsHeader) {
  // Names are sorted per directory: the directory "a" comes before the file
  // "a.txt" although "a.txt" < "a/..." as whole paths.
  struct File {
    const char* name;
    std::string bytes;
    mode_t mode;
  };
  // The binary content needs its explicit length of 5, since a plain literal would end at the
  // leading NUL. 70000 bytes is more than a 16-bit length can hold, and the empty blob covers a
  // size of zero.
  const File files[] = {
      {"image/a.txt", "text\n", 0644},
      {"image/a/z.bin", std::string("\0\1\2\3\xff", 5), 0755},
      {"image/a/c/d", std::string(70000, 'x'), 0600},
      {"image/blobs/sha256/00ff", "", 0640},
      {"image/index.json", "{}", 0644},
      {"image/oci-layout", R"({"imageLayoutVersion":"1.0.0"})", 0444},
  };
  for (const auto& file : files) WriteFile(file.name, file.bytes, file.mode);

  // 2021-03-04 05:06:08 local time on every file.
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 121 and 2 mean March 2021. The even second
  // matters: DOS times count in steps of two seconds, and an odd one would not survive.
  local.tm_year = 121, local.tm_mon = 2, local.tm_mday = 4, local.tm_hour = 5, local.tm_min = 6, local.tm_sec = 8;
  local.tm_isdst = -1;
  const timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  for (const auto& file : files) ::utimes((work_.Path() / file.name).c_str(), times);

  ASSERT_TRUE(zipDirectory(Dir(), Archive()));

  auto entries = test::ReadZipEntries(ReadArchive());
  ASSERT_TRUE(entries) << entries.error();
  // Only files are listed, as directories get no entry of their own. Within "a", the directory "c"
  // sorts before "z.bin".
  const std::vector<std::pair<std::string, const File*>> expected = {
      {"a/c/d", &files[2]},      {"a/z.bin", &files[1]},    {"a.txt", &files[0]}, {"blobs/sha256/00ff", &files[3]},
      {"index.json", &files[4]}, {"oci-layout", &files[5]},
  };
  ASSERT_EQ(entries->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const test::ZipEntry& entry = (*entries)[i];
    const File& file = *expected[i].second;
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(entry.name, expected[i].first);
    EXPECT_EQ(entry.method, 0) << "stored, not compressed";
    EXPECT_EQ(entry.size, file.bytes.size());
    EXPECT_EQ(entry.compressedSize, file.bytes.size());
    EXPECT_EQ(entry.data, file.bytes);
    EXPECT_EQ(entry.crc32, test::Crc32(file.bytes));
    EXPECT_EQ(entry.madeBy, 3) << "made by Unix";
    EXPECT_EQ(entry.unixMode, S_IFREG | file.mode);
    EXPECT_EQ(test::DosTimeText(entry.dosDate, entry.dosTime), "2021-03-04 05:06:08");
  }
}

TEST_F(ZipDirectoryTest, ReplacesAnOlderArchive) {
  // Were the old file overwritten in place, its longer tail would remain behind the new archive.
  WriteFile("image.zip", "an archive of an earlier push, longer than the new one will be " + std::string(500, '-'));
  WriteFile("image/index.json", "{}");
  ASSERT_TRUE(zipDirectory(Dir(), Archive()));
  auto entries = test::ReadZipEntries(ReadArchive());
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().name, "index.json");
}

TEST_F(ZipDirectoryTest, EmptyDirectoryGivesAnEmptyArchive) {
  // A subdirectory without files must not produce an entry either.
  fs::create_directories(Dir() + "/blobs");
  ASSERT_TRUE(zipDirectory(Dir(), Archive()));
  auto entries = test::ReadZipEntries(ReadArchive());
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_TRUE(entries->empty());
}

// A failure leaves no archive: neither a new one nor one from an earlier push.
TEST_F(ZipDirectoryTest, FailureLeavesNoArchive) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // "" when only checked for being non-empty
  };
  const Case cases[] = {
      {"directory missing", [] {}, "lstat " + Dir() + ": no such file or directory"},
      {"directory is a file", [this] { WriteFile("image", "x"); }, "open " + Dir() + ": not a directory"},
      {"symbolic link inside",
       [this] {
         WriteFile("image/index.json", "{}");
         // The link points to what is normally a regular file, so a walk that followed links would
         // store it instead of failing.
         fs::create_symlink("/etc/passwd", Dir() + "/link");
       },
       Dir() + "/link: not a regular file"},
      {"pipe inside",
       [this] {
         WriteFile("image/index.json", "{}");
         ::mkfifo((Dir() + "/pipe").c_str(), 0644);
       },
       Dir() + "/pipe: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case arranged, whether "image" was a directory or a plain file; a
    // missing path is no error.
    fs::remove_all(Dir());
    WriteFile("image.zip", "stale archive");
    c.arrange();
    auto zipped = zipDirectory(Dir(), Archive());
    ASSERT_FALSE(zipped);
    EXPECT_EQ(zipped.error(), c.error);
    EXPECT_FALSE(fs::exists(Archive()));
    // Nothing else (libzip's temporary file) is left beside the image.
    for (const auto& entry : fs::directory_iterator(work_.Path())) {
      // When the directory is missing, the loop finds nothing at all, which passes too.
      EXPECT_EQ(entry.path().filename(), "image");
    }
  }
}

}  // namespace
}  // namespace kesu::net
