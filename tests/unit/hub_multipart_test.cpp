// The streamed multipart/form-data body: its exact bytes, read in pieces of
// any size, and the escaping of the file name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "hub/multipart_body.hpp"
#include "net/http.hpp"
#include "support/fake_hub.hpp"
#include "support/temp_dir.hpp"

namespace kesu::hub {
namespace {

// Relies on read returning 0 only at the end of the body. A read may give fewer bytes than asked
// for, so just the n bytes it reports are appended.
std::string drain(net::BodySource& source, size_t piece) {
  std::string body;
  std::string buffer(piece, '\0');
  while (size_t n = source.read(buffer.data(), piece)) body.append(buffer.data(), n);
  return body;
}

class MultipartBodyTest : public ::testing::Test {
 protected:
  // The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
  // file closed before the path is returned. A second call in the same test overwrites the first
  // file.
  std::string WriteFile(const std::string& bytes) {
    const auto path = dir_.Path() / "image.zip";
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  test::TempDir dir_{"kesu-multipart-"};
};

TEST_F(MultipartBodyTest, ExactBytesWhateverThePieceSize) {
  // The explicit length keeps the NUL after \4, where a plain C string would end. The 15 bytes are
  // the 14 written ones plus the literal's own terminating NUL. The boundary-like line inside must
  // pass through as plain content.
  const std::string content = std::string("PK\3\4\0\r\n--b--\r\n", 15) + std::string(100000, 'z');
  const std::string path = WriteFile(content);
  const std::string expected =
      "--b0undary\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"" +
      path +
      "\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n" +
      content + "\r\n--b0undary--\r\n";
  // One-byte reads stop at every offset, including the joints between headers, content and closing
  // boundary, while 1 << 20 exceeds the whole body of just over 100000 bytes. Draining uses up a
  // source, so each size gets a new body.
  for (size_t piece : {1u, 7u, 16384u, 1u << 20}) {
    SCOPED_TRACE(piece);
    auto body = FileFormBody("file", path, path, "b0undary");
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->contentType, "multipart/form-data; boundary=b0undary");
    EXPECT_EQ(body->source.length, expected.size());
    EXPECT_EQ(drain(body->source, piece), expected);
  }
}

TEST_F(MultipartBodyTest, EmptyFile) {
  const std::string path = WriteFile("");
  auto body = FileFormBody("file", "a.zip", path, "B");
  ASSERT_TRUE(body);
  const std::string expected =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n--B--\r\n";
  EXPECT_EQ(body->source.length, expected.size());
  EXPECT_EQ(drain(body->source, 64), expected);
}

TEST_F(MultipartBodyTest, UnreadableFileIsAnError) {
  const std::string missing = (dir_.Path() / "missing.zip").string();
  auto body = FileFormBody("file", missing, missing, "B");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "open " + missing + ": no such file or directory");

  // On POSIX systems a directory can be opened for reading, so a check of the open call alone
  // could let this through.
  auto directory = FileFormBody("file", "x", dir_.Path().string(), "B");
  EXPECT_FALSE(directory);
}

// A file that shrinks after the body's length was fixed: the request fails
// instead of leaving both ends waiting for bytes that never come.
TEST_F(MultipartBodyTest, FileShrinkingDuringTheUploadFailsTheRequest) {
  test::FakeHub hub;
  hub.On("POST", "/upload", test::Reply{201});
  setenv("SSL_CERT_FILE", hub.CaFile().c_str(), 1);
  const std::string path = WriteFile(std::string(200000, 'z'));
  auto body = FileFormBody("file", "a.zip", path, "B");
  ASSERT_TRUE(body);
  // The order matters: the length was fixed with 200000 content bytes, and now 199000 of them can
  // no longer be read.
  std::filesystem::resize_file(path, 1000);

  net::HttpRequest request;
  request.method = "POST";
  request.url = hub.Url() + "/upload";
  request.headers = {{"Content-Type", body->contentType}};
  request.source = body->source;
  auto answer = net::Send(request);
  unsetenv("SSL_CERT_FILE");
  // The status is read only if the expectation fails, which is when answer holds a value.
  EXPECT_FALSE(answer) << "status " << answer->status;
}

TEST(EscapeQuotesTest, BackslashAndQuoteEscapedLineBreaksEncoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/.kesu/app.zip", "/home/u/.kesu/app.zip"},
      {R"(C:\Users\u\app.zip)", R"(C:\\Users\\u\\app.zip)"},
      {R"(a"b.zip)", R"(a\"b.zip)"},
      {"a\r\nContent-Type: x", "a%0D%0AContent-Type: x"},
      {"", ""},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(EscapeQuotes(raw), escaped) << raw;
}

TEST(RandomBoundaryTest, SixtyHexDigitsFreshEachTime) {
  // The set drops duplicates, so it reaches 20 only if all boundaries differ.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string boundary = RandomBoundary();
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace kesu::hub
