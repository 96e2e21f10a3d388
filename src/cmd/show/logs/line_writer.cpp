// Held lines go out in as few write calls as the descriptor takes (one, up to
// a pipe's buffer size), under a lock so that lines from the delivery thread
// and the main thread stay whole. A batch is capped at the size of a pipe's
// buffer, so that a reader never waits on more than one buffer's worth. A
// descriptor that was left non-blocking by whoever shares it is waited on
// rather than given up.
#include "cmd/show/logs/line_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kesu::cmd::show::logs {

namespace {

constexpr size_t kBatchBytes = 64 * 1024;

}  // namespace

std::expected<void, std::error_code> LineWriter::WriteLine(std::string_view prefix, std::string_view text, bool more) {
  std::lock_guard lock(mutex_);
  held_.append(prefix);
  held_.append(text);
  held_.push_back('\n');
  if (more && held_.size() < kBatchBytes) return {};
  return writeHeld();
}

std::expected<void, std::error_code> LineWriter::Flush() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return {};
  return writeHeld();
}

std::expected<void, std::error_code> LineWriter::writeHeld() {
  std::string_view rest = held_;
  while (!rest.empty()) {
    ssize_t n = write(fd_, rest.data(), rest.size());
    if (n >= 0) {
      rest.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd_, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (errno != EINTR) {
      const int error = errno;
      held_.clear();
      return std::unexpected(std::error_code(error, std::generic_category()));
    }
  }
  held_.clear();
  return {};
}

}  // namespace kesu::cmd::show::logs
