// A line goes out in as few write calls as the descriptor takes (one, up to a
// pipe's atomic size), under a lock so that lines from the delivery thread and
// the main thread stay whole. A descriptor that was left non-blocking by
// whoever shares it is waited on rather than given up.
#include "cmd/show/logs/line_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kesu::cmd::show::logs {

std::expected<void, std::error_code> LineWriter::WriteLine(std::string_view prefix, std::string_view text) {
  std::lock_guard lock(mutex_);
  line_.assign(prefix);
  line_.append(text);
  line_.push_back('\n');
  std::string_view rest = line_;
  while (!rest.empty()) {
    ssize_t n = write(fd_, rest.data(), rest.size());
    if (n >= 0) {
      rest.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd_, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (errno != EINTR) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
  }
  return {};
}

}  // namespace kesu::cmd::show::logs
