#include "image/module_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "util/file_io.hpp"

namespace kesu::image {

namespace {

bool sameFile(const struct stat& before, const struct stat& after) {
  return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
         before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
         before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

// Closes the descriptor however the read ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<Buffer, std::string> ReadModuleFile(const std::string& path, const std::function<void()>& beforeRead) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(util::FailureText("open", path, errno));
  struct stat before {};
  if (::fstat(file.fd, &before) != 0) return std::unexpected(util::FailureText("stat", path, errno));
  if (!S_ISREG(before.st_mode)) {  // a pipe or a device: what it gives is the module
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(util::FailureText("read", path, errno));
      if (n == 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
    Buffer buffer(bytes.size());
    buffer.Append(bytes);
    return buffer;
  }
  if (beforeRead) beforeRead();
  const size_t size = static_cast<size_t>(before.st_size);
  const std::string changed = "read " + path + ": file changed while it was read";
  // One byte more than the size, to see a file that grew.
  Buffer buffer;
  try {
    buffer = Buffer(size + 1);
  } catch (const std::bad_alloc&) {
    return std::unexpected(util::FailureText("read", path, ENOMEM));
  }
  char* into = buffer.Grow(size + 1);
  size_t done = 0;
  while (done < size + 1) {
    const ssize_t n = ::read(file.fd, into + done, size + 1 - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(util::FailureText("read", path, errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  struct stat after {};
  if (::fstat(file.fd, &after) != 0) return std::unexpected(util::FailureText("stat", path, errno));
  if (done != size || !sameFile(before, after)) return std::unexpected(changed);
  buffer.Shrink(size);
  return buffer;
}

}  // namespace kesu::image
