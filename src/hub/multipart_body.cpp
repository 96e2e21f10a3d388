// The body of a multipart/form-data request with a single file part:
//
//   --BOUNDARY\r\n
//   Content-Disposition: form-data; name="FIELD"; filename="FILE"\r\n
//   Content-Type: application/octet-stream\r\n
//   \r\n
//   <the file's bytes>\r\n
//   --BOUNDARY--\r\n
//
// The boundary is 30 random bytes in hexadecimal, so it cannot occur in the
// text parts and is very unlikely in the file. The body's length is known up
// front (both texts plus the file's size), which lets the request carry a
// Content-Length; the file is read in pieces only as the transport asks.
#include "hub/multipart_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

namespace kesu::hub {

namespace {

std::string failed(const char* operation, const std::string& path, int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return std::string(operation) + " " + path + ": " + text;
}

// Where a transfer stands: the head, then the file, then the tail.
class Stream {
 public:
  Stream(std::string head, int fd, uint64_t fileSize, std::string tail)
      : head_(std::move(head)), tail_(std::move(tail)), fd_(fd), fileLeft_(fileSize) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { ::close(fd_); }

  uint64_t Length(uint64_t fileSize) const { return head_.size() + fileSize + tail_.size(); }

  size_t Read(char* buffer, size_t size) {
    if (headSent_ < head_.size()) return copyText(head_, headSent_, buffer, size);
    if (fileLeft_ > 0) {
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(fileLeft_, size));
      ssize_t n;
      do n = ::read(fd_, buffer, wanted);
      while (n < 0 && errno == EINTR);
      // A file that shrank or cannot be read ends the body early; the
      // transfer then fails rather than send other bytes in its place.
      if (n <= 0) return 0;
      fileLeft_ -= static_cast<uint64_t>(n);
      return static_cast<size_t>(n);
    }
    return copyText(tail_, tailSent_, buffer, size);
  }

 private:
  static size_t copyText(const std::string& text, size_t& sent, char* buffer, size_t size) {
    const size_t n = std::min(size, text.size() - sent);
    std::memcpy(buffer, text.data() + sent, n);
    sent += n;
    return n;
  }

  std::string head_;
  std::string tail_;
  int fd_;
  uint64_t fileLeft_;
  size_t headSent_ = 0;
  size_t tailSent_ = 0;
};

}  // namespace

std::string EscapeQuotes(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\r') {
      escaped += "%0D";
    } else if (c == '\n') {
      escaped += "%0A";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::uniform_int_distribution<int> byte(0, 255);
  std::string boundary;
  for (int i = 0; i < 30; ++i) {
    const int value = byte(random);
    boundary += kHex[value >> 4];
    boundary += kHex[value & 15];
  }
  return boundary;
}

std::expected<MultipartBody, std::string> FileFormBody(std::string_view field, std::string_view fileName,
                                                       const std::string& path) {
  return FileFormBody(field, fileName, path, RandomBoundary());
}

std::expected<MultipartBody, std::string> FileFormBody(std::string_view field, std::string_view fileName,
                                                       const std::string& path, const std::string& boundary) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed("open", path, errno));
  struct stat info {};
  const int statError = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
  if (statError != 0) {
    ::close(fd);
    return std::unexpected(failed("read", path, statError));
  }
  const auto fileSize = static_cast<uint64_t>(info.st_size);

  std::string head = "--" + boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"" + EscapeQuotes(field) + "\"; filename=\"" + EscapeQuotes(fileName) +
          "\"\r\n";
  head += "Content-Type: application/octet-stream\r\n\r\n";
  std::string tail = "\r\n--" + boundary + "--\r\n";

  auto stream = std::make_shared<Stream>(std::move(head), fd, fileSize, std::move(tail));
  MultipartBody body;
  body.contentType = "multipart/form-data; boundary=" + boundary;
  body.source.length = stream->Length(fileSize);
  body.source.read = [stream](char* buffer, size_t size) { return stream->Read(buffer, size); };
  return body;
}

}  // namespace kesu::hub
