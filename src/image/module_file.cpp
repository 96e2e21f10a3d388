#include "image/module_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <thread>

#include "image/digest.hpp"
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

// A large file is read in pieces of kPiece bytes, and a thread hashes each
// piece once it is in, then goes on beside the module's check: the hash
// starts with the read instead of after it. Smaller files are hashed after
// their read.
constexpr size_t kPiece = 1 << 20;
constexpr size_t kHashAlongside = 2 * kPiece;

}  // namespace

// Hashes the first `size` bytes at `data` as the reader reports them in
// `arrived` (how many are in, with kEnded set once the read is over, however
// it ended).
class PendingDigest::Hashing {
 public:
  static constexpr uint64_t kEnded = uint64_t{1} << 63;

  Hashing(const char* data, size_t size) : thread_([this, data, size] { follow(data, size); }) {}
  ~Hashing() { End(); }

  void Arrived(size_t bytes) {
    arrived_.store(bytes, std::memory_order_release);
    arrived_.notify_one();
  }
  // The digest of the bytes that arrived, once they are hashed.
  std::string End() {
    if (thread_.joinable()) {
      arrived_.fetch_or(kEnded, std::memory_order_release);
      arrived_.notify_one();
      thread_.join();
    }
    return digest_;
  }

 private:
  void follow(const char* data, size_t size) {
    Sha256 hash;
    size_t hashed = 0;
    for (;;) {
      const uint64_t state = arrived_.load(std::memory_order_acquire);
      const size_t in = std::min<size_t>(state & ~kEnded, size);
      if (in > hashed) {
        hash.Update(std::string_view(data + hashed, in - hashed));
        hashed = in;
      } else if (state & kEnded) {
        break;
      } else {
        arrived_.wait(state, std::memory_order_acquire);
      }
    }
    digest_ = hash.Hex();
  }

  std::atomic<uint64_t> arrived_{0};
  std::string digest_;
  std::thread thread_;  // last: it starts once the rest is made
};

PendingDigest::PendingDigest() = default;

PendingDigest::~PendingDigest() = default;

void PendingDigest::Follow(const char* data, size_t size) { hashing_ = std::make_unique<Hashing>(data, size); }

void PendingDigest::Arrived(size_t bytes) {
  if (hashing_) hashing_->Arrived(bytes);
}

void PendingDigest::Ready(std::string digest) {
  hashing_.reset();
  digest_ = std::move(digest);
}

std::string PendingDigest::Wait() {
  if (hashing_) {
    digest_ = hashing_->End();
    hashing_.reset();
  }
  return digest_;
}

namespace {

// Ends a digest that follows a read which failed, before the bytes it reads go.
struct AbandonOnFailure {
  PendingDigest* digest;
  bool succeeded = false;
  ~AbandonOnFailure() {
    if (digest && !succeeded) digest->Ready("");
  }
};

}  // namespace

std::expected<Buffer, std::string> ReadModuleFile(const std::string& path, const std::function<void()>& beforeRead,
                                                  PendingDigest* digest) {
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
    if (digest) digest->Ready(Sha256Hex(buffer.View()));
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
  const bool alongside = digest && size >= kHashAlongside;
  AbandonOnFailure abandon{alongside ? digest : nullptr};
  if (alongside) digest->Follow(into, size);
  size_t done = 0;
  while (done < size + 1) {
    const size_t want = alongside ? std::min(kPiece, size + 1 - done) : size + 1 - done;
    const ssize_t n = ::read(file.fd, into + done, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(util::FailureText("read", path, errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
    if (alongside) digest->Arrived(done);
  }
  struct stat after {};
  if (::fstat(file.fd, &after) != 0) return std::unexpected(util::FailureText("stat", path, errno));
  if (done != size || !sameFile(before, after)) return std::unexpected(changed);
  buffer.Shrink(size);
  if (alongside) {
    abandon.succeeded = true;
  } else if (digest) {
    digest->Ready(Sha256Hex(buffer.View()));
  }
  return buffer;
}

}  // namespace kesu::image
