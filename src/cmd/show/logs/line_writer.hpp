// Whole lines to a file descriptor, written out at once and never interleaved,
// from any number of threads. Nothing is buffered between calls, so a reader
// at the other end of a pipe sees each line as soon as it is written.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace kesu::cmd::show::logs {

class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes `prefix`, `text` and a line feed. The error is the system's.
  std::expected<void, std::error_code> WriteLine(std::string_view prefix, std::string_view text = {});

 private:
  int fd_;
  std::mutex mutex_;
  std::string line_;  // reused, so that a busy stream does not allocate per line
};

}  // namespace kesu::cmd::show::logs
