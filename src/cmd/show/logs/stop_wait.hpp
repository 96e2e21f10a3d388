// The main thread's wait in a command that runs until stopped: it ends on
// SIGINT or SIGTERM, or when another thread calls Wake. Create it before any
// other thread starts: it blocks the two signals for the calling thread, and
// threads started later inherit the block, so only Wait ever takes them.
#pragma once

#include <signal.h>

#include <expected>
#include <iosfwd>
#include <memory>
#include <string>

namespace kesu::cmd::show::logs {

class StopWait {
 public:
  // The error is the system's reason when the signals cannot be watched.
  static std::expected<std::shared_ptr<StopWait>, std::string> Create();
  ~StopWait();  // restores the signal mask found at creation
  StopWait(const StopWait&) = delete;
  StopWait& operator=(const StopWait&) = delete;

  // Ends Wait, now or as soon as it starts. Safe from any thread.
  void Wake();
  // Blocks until a stop; returns the signal number, or 0 when woken.
  int Wait();

 private:
  StopWait(int signalFd, int wakeFd, const sigset_t& savedMask)
      : signalFd_(signalFd), wakeFd_(wakeFd), savedMask_(savedMask) {}

  int signalFd_;
  int wakeFd_;
  sigset_t savedMask_;
};

// Ends the process by `signal` with the signal's default action, as an
// interrupted console program ends, after flushing `out` and `err` (the
// command's standard output and standard error).
[[noreturn]] void EndBySignal(int signal, std::ostream& out, std::ostream& err);

}  // namespace kesu::cmd::show::logs
