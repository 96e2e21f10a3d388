/*
 * Wraps POSIX file calls so that a failed call comes back as text naming the operation, the path
 * and the reason. Reading gathers a whole file in memory. Writing goes through an object that owns
 * its descriptor: creation truncates the file, a completed write gives the descriptor up, and the
 * destructor closes one still held.
 */
#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "util/ascii.hpp"

namespace kesu::util {

std::string FailureText(std::string_view operation, const std::string& path, int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty()) reason[0] = AsciiLower(reason[0]);
  return std::string(operation) + " " + path + ": " + reason;
}

namespace {

// Reads what is left of `fd` into memory; the descriptor stays open.
std::expected<std::string, std::string> readRest(int fd, const std::string& path) {
  std::string bytes;
  struct stat info {};
  // The size only saves regrowth; the loop below reads to end of file, so a pipe or a file that
  // grows meanwhile still works.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<size_t>(info.st_size));
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FailureText("read", path, errno));
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FailureText("open", path, errno));
  auto bytes = readRest(fd, path);
  ::close(fd);
  return bytes;
}

std::expected<void, std::string> MakeDirectories(const std::string& path) {
  std::string prefix;
  const std::filesystem::path target(path);
  // "/a/b" comes apart as "/", "a", "b", so the prefix grows "/", "/a", "/a/b"; the check for a
  // final slash avoids "//a".
  for (const auto& part : target) {
    if (prefix.empty()) {
      prefix = part.string();
    } else if (prefix.back() == '/') {
      prefix += part.string();
    } else {
      prefix += "/" + part.string();
    }
    if (part.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat info {};
    // Trying mkdir first tolerates another process creating the directory meanwhile. stat follows
    // links, so a link to a directory passes, while a plain file is reported as ENOTDIR.
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected(FailureText("mkdir", prefix, error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

bool DoesNotExist(const std::string& path) {
  struct stat info {};
  // Other failures, such as a denied search permission, give false; a dangling link gives true.
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::expected<OutputFile, std::string> OutputFile::Create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(FailureText("open", path, errno));
  return OutputFile(fd, path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> OutputFile::WriteAndClose(std::string_view bytes) {
  return WriteAndClose(std::vector<std::string_view>{bytes});
}

std::expected<void, std::string> OutputFile::WriteAndClose(const std::vector<std::string_view>& pieces) {
  for (std::string_view bytes : pieces) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(FailureText("write", path_, errno));
      }
      // A write may take fewer bytes than offered: after 4 of 10, the loop offers the other 6.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  const int fd = fd_;
  // Cleared before the close, so the destructor can't close the number again, even when close
  // fails.
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(FailureText("close", path_, errno));
  return {};
}

}  // namespace kesu::util
