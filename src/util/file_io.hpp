// Reading and writing files, with errors worded as
// "<operation> <path>: <reason>" (for example "open build.yaml: permission denied").
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::util {

// "<operation> <path>: <reason>", the reason being the system's text for
// `error` with a lower-case first letter ("open build.yaml: permission denied").
std::string FailureText(std::string_view operation, const std::string& path, int error);

std::expected<std::string, std::string> ReadWholeFile(const std::string& path);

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
  // As WriteAndClose for the pieces' bytes, one after the other.
  std::expected<void, std::string> WriteAndClose(const std::vector<std::string_view>& pieces);

 private:
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace kesu::util
