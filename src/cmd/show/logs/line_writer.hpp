// Whole lines to a file descriptor, never interleaved, from any number of
// threads. A line is written at once unless its writer knows that more lines
// follow straight away (messages already waiting for delivery): such lines are
// held and go out together with the next line that has nothing behind it, in
// one write call, so a busy stream costs one system call per batch rather
// than per line while a reader of a quiet stream still sees each line as soon
// as it arrives.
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

  // Writes `prefix`, `text` and a line feed, together with any lines held
  // before it. With `more` set the line may be held instead, until a call
  // without `more` or until the held lines fill a pipe's buffer. The error is
  // the system's; held lines that could not be written are dropped.
  std::expected<void, std::error_code> WriteLine(std::string_view prefix, std::string_view text = {},
                                                 bool more = false);

  // Writes the held lines, if any, unless another thread is inside the writer
  // right now (a write stuck on a full pipe, say): that one writes them, or
  // nobody can. For the end of a stream, when no more lines will come.
  std::expected<void, std::error_code> Flush();

 private:
  std::expected<void, std::error_code> writeHeld();

  int fd_;
  std::mutex mutex_;
  std::string held_;  // lines not yet written; reused, so a busy stream does not allocate per line
};

}  // namespace kesu::cmd::show::logs
