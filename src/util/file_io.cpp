#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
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

std::expected<InputFile, std::string> InputFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FailureText("open", path, errno));
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const size_t size = static_cast<size_t>(info.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping != MAP_FAILED) {
      return InputFile(fd, mapping, size);
    }
  }
  auto bytes = readRest(fd, path);
  if (!bytes) {
    ::close(fd);
    return std::unexpected(bytes.error());
  }
  return InputFile(fd, std::move(*bytes));
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_),
      mapping_(other.mapping_),
      size_(other.size_),
      mapped_(other.mapped_),
      read_(std::move(other.read_)) {
  bytes_ = mapped_ ? other.bytes_ : std::string_view(read_);
  other.fd_ = -1;
  other.mapping_ = nullptr;
  other.mapped_ = false;
  other.bytes_ = {};
}

InputFile::~InputFile() {
  if (mapping_ != nullptr) ::munmap(mapping_, size_);
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> MakeDirectories(const std::string& path) {
  std::string prefix;
  const std::filesystem::path target(path);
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
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected(FailureText("mkdir", prefix, error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

bool DoesNotExist(const std::string& path) {
  struct stat info {};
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
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FailureText("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(FailureText("close", path_, errno));
  return {};
}

// The kernel copies between the files (sharing blocks where the file system
// can); where it cannot (another file system on an old kernel, a file system
// without support) the mapped bytes are written instead, from where the copy
// stopped.
std::expected<void, std::string> OutputFile::CopyAndClose(const InputFile& source) {
  std::string_view bytes = source.Bytes();
  if (source.CopyableFd() >= 0) {
    loff_t from = 0;
    while (!bytes.empty()) {
      const ssize_t n = ::copy_file_range(source.CopyableFd(), &from, fd_, nullptr, bytes.size(), 0);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
        break;  // the file got shorter, or no kernel copy here: write the rest
      }
      return std::unexpected(FailureText("write", path_, errno));
    }
  }
  return WriteAndClose(bytes);
}

}  // namespace kesu::util
