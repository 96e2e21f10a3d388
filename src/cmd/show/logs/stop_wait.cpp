// Signals are taken synchronously through a signalfd rather than by a
// handler, so no code runs in signal context and no thread of a library is
// ever interrupted by them. Wake writes to an eventfd; Wait polls both.
#include "cmd/show/logs/stop_wait.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace kesu::cmd::show::logs {

std::expected<std::shared_ptr<StopWait>, std::string> StopWait::Create() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigset_t saved;
  if (int e = pthread_sigmask(SIG_BLOCK, &stops, &saved); e != 0) return std::unexpected(std::strerror(e));
  int signalFd = signalfd(-1, &stops, SFD_CLOEXEC);
  int wakeFd = signalFd >= 0 ? eventfd(0, EFD_CLOEXEC) : -1;
  if (wakeFd < 0) {
    std::string reason = std::strerror(errno);
    if (signalFd >= 0) close(signalFd);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return std::unexpected(reason);
  }
  return std::shared_ptr<StopWait>(new StopWait(signalFd, wakeFd, saved));
}

StopWait::~StopWait() {
  close(signalFd_);
  close(wakeFd_);
  pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

void StopWait::Wake() {
  uint64_t one = 1;
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int StopWait::Wait() {
  pollfd fds[] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;  // cannot wait any longer: treat as woken
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        return static_cast<int>(info.ssi_signo);
      }
    }
    if (fds[1].revents & POLLIN) return 0;
  }
}

void EndBySignal(int signal, std::ostream& out, std::ostream& err) {
  out.flush();
  err.flush();
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // a signal whose default action does not end the process
}

}  // namespace kesu::cmd::show::logs
