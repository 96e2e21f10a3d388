// Reading a module file once into memory, so that the bytes checked, hashed
// and stored are the same bytes.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "image/code_runs.hpp"

namespace kesu::image {

// The SHA-256 of a module's bytes, computed on a thread of its own as they
// are read and after: it goes on while the module is checked. The bytes
// must stay where they were read until Wait (ModuleBytes::Prepare keeps a
// module whole unless asked for decoder threads).
class PendingDigest {
 public:
  PendingDigest();
  ~PendingDigest();  // waits
  PendingDigest(const PendingDigest&) = delete;
  PendingDigest& operator=(const PendingDigest&) = delete;

  // The digest as hexadecimal digits, once every byte is hashed.
  std::string Wait();

  // For the reader: hash the first `size` bytes at `data` as they come in,
  // or take a digest made already.
  void Follow(const char* data, size_t size);
  void Arrived(size_t bytes);
  void Ready(std::string digest);

 private:
  class Hashing;
  std::unique_ptr<Hashing> hashing_;
  std::string digest_;
};

// The bytes of the file at `path`, read in one pass and never mapped (a file
// cut short while it is read makes a short read, not a fault). A regular
// file that changes while it is read (a different size, modification or
// status-change time afterwards, or a read that ends before its size or goes
// past it) is an error, "read <path>: file changed while it was read". Other
// errors are worded "<operation> <path>: <reason>". With `digest`, the bytes
// are hashed as they arrive (a large file's on a thread that goes on after
// the read; a small one's at once); it is given nothing when the read fails.
// `beforeRead`, for tests, runs between the first look at the file and the
// read of its bytes.
std::expected<Buffer, std::string> ReadModuleFile(const std::string& path,
                                                  const std::function<void()>& beforeRead = nullptr,
                                                  PendingDigest* digest = nullptr);

}  // namespace kesu::image
