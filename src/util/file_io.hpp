// Reading and writing files, with errors worded as
// "<operation> <path>: <reason>" (for example "open build.yaml: permission denied").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kesu::util {

// "<operation> <path>: <reason>", the reason being the system's text for
// `error` with a lower-case first letter ("open build.yaml: permission denied").
std::string FailureText(std::string_view operation, const std::string& path, int error);

std::expected<std::string, std::string> ReadWholeFile(const std::string& path);

// A file's bytes: a read-only mapping of a regular file, or the bytes read
// into memory for anything else (a pipe). The descriptor stays open so that
// large parts can be read through it (a mapped page costs a fault when first
// touched) and the file copied by the kernel. Errors are worded as for
// ReadWholeFile.
class InputFile {
 public:
  static std::expected<InputFile, std::string> Open(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  std::string_view Bytes() const { return bytes_; }
  // The descriptor of a regular file whose bytes are mapped, else -1.
  int CopyableFd() const { return mapped_ ? fd_ : -1; }

 private:
  InputFile(int fd, void* mapping, size_t size) : fd_(fd), mapping_(mapping), size_(size), mapped_(true) {
    bytes_ = std::string_view(static_cast<const char*>(mapping), size);
  }
  InputFile(int fd, std::string bytes) : fd_(fd), read_(std::move(bytes)) { bytes_ = read_; }
  int fd_;
  void* mapping_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  std::string read_;
  std::string_view bytes_;
};

// Creates `path` and its missing parents with permission bits 0777 (less the umask).
std::expected<void, std::string> MakeDirectories(const std::string& path);

// Whether a lookup of `path` (following symbolic links) says that nothing
// exists there. Lookup errors other than "no such file" count as existing.
bool DoesNotExist(const std::string& path);

// A file created or truncated with permission bits 0666 (less the umask).
class OutputFile {
 public:
  static std::expected<OutputFile, std::string> Create(const std::string& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Writes all bytes and closes the file; the error covers a failed close too.
  std::expected<void, std::string> WriteAndClose(std::string_view bytes);
  // As WriteAndClose for `source`'s bytes, copied by the kernel from its
  // descriptor when it has one and the file systems allow it.
  std::expected<void, std::string> CopyAndClose(const InputFile& source);

 private:
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace kesu::util
