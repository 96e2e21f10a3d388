// Reading a module file once: a file changed between the first look at it
// and the end of its read is refused, whatever the change, a file put in its
// place under its name included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "image/digest.hpp"
#include "image/module_file.hpp"
#include "support/temp_dir.hpp"

namespace kesu::image {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Its times set well in the past, so that a change now is seen in them
// however coarse the file system's clock.
void writeOldFile(const fs::path& path, const std::string& bytes) {
  writeFile(path, bytes);
  const struct timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
}

TEST(ReadModuleFile, AChangeWhileReadIsAnError) {
  test::TempDir dir;
  const fs::path path = dir.Path() / "app.wasm";
  const std::string before(100'000, 'a');
  const std::string other(100'000, 'b');
  const struct {
    const char* name;
    std::function<void()> change;
    std::string expected;  // empty: the change is refused
  } cases[] = {
      {"left alone", [] {}, before},
      {"truncated", [&] { fs::resize_file(path, 10); }, ""},
      {"emptied", [&] { fs::resize_file(path, 0); }, ""},
      {"grown", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }, ""},
      {"rewritten in place",
       [&] {
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file << other;
       },
       ""},
      // The bytes read are still the old file's, but the build is of a file
      // that is no longer there.
      {"replaced under its name",
       [&] {
         writeFile(dir.Path() / "next.wasm", other);
         fs::rename(dir.Path() / "next.wasm", path);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeOldFile(path, before);
    auto read = ReadModuleFile(path.string(), c.change);
    if (c.expected.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), "read " + path.string() + ": file changed while it was read");
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->View(), c.expected);
    }
  }
}

// The digest made while the file is read is that of the bytes read, for a
// file small enough to be hashed after its read, one hashed piece by piece
// beside it (its last piece short), a pipe and an empty file.
TEST(ReadModuleFile, HashesTheBytesItReads) {
  test::TempDir dir;
  for (size_t size : {size_t{0}, size_t{5000}, size_t{(5 << 20) + 12345}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    const fs::path path = dir.Path() / "hashed.wasm";
    writeFile(path, bytes);
    PendingDigest digest;
    auto read = ReadModuleFile(path.string(), nullptr, &digest);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->View(), bytes) << size;
    EXPECT_EQ(digest.Wait(), Sha256Hex(bytes)) << size;
  }
  const fs::path fifo = dir.Path() / "hashed.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string piped(300'000, 'p');
  std::thread writer([&] { writeFile(fifo, piped); });
  PendingDigest digest;
  auto read = ReadModuleFile(fifo.string(), nullptr, &digest);
  writer.join();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(digest.Wait(), Sha256Hex(piped));
  // A large file changed while it is read is refused as a small one is.
  const fs::path path = dir.Path() / "changed.wasm";
  writeOldFile(path, std::string(3 << 20, 'a'));
  PendingDigest abandoned;
  auto changed = ReadModuleFile(
      path.string(), [&] { fs::resize_file(path, 1 << 20); }, &abandoned);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "read " + path.string() + ": file changed while it was read");
  EXPECT_EQ(abandoned.Wait(), "");
}

TEST(ReadModuleFile, PipesAndErrors) {
  test::TempDir dir;
  const fs::path fifo = dir.Path() / "module.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = std::string("\0asm\x01\0\0\0", 8) + std::string(200'000, 'x');
  std::thread writer([&] { writeFile(fifo, bytes); });
  auto piped = ReadModuleFile(fifo.string());
  writer.join();
  ASSERT_TRUE(piped) << piped.error();
  EXPECT_EQ(piped->View(), bytes);

  writeFile(dir.Path() / "empty.wasm", "");
  auto empty = ReadModuleFile((dir.Path() / "empty.wasm").string());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->Size(), 0u);

  const std::string missing = (dir.Path() / "missing.wasm").string();
  auto none = ReadModuleFile(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "open " + missing + ": no such file or directory");

  auto directory = ReadModuleFile(dir.Path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "read " + dir.Path().string() + ": is a directory");
}

}  // namespace
}  // namespace kesu::image
