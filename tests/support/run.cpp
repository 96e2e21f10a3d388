// The child's three standard streams are pipes (standard input is /dev/null
// when no text is given). The parent keeps its ends non-blocking and moves
// bytes with poll, writing input and reading both outputs in the same loop,
// so a child that fills one pipe while we wait on another cannot deadlock.
// The child's end is watched through a pidfd: once it is reaped, what is left
// in the pipes is drained and the pipes are closed, so a grandchild (a
// browser opener, say) holding them open does not keep us waiting.

#include "support/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace kesu::test {
namespace {

using Clock = std::chrono::steady_clock;

// Variables worth passing on from the test's own environment.
constexpr const char* kInherited[] = {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};

std::vector<std::string> childEnvironment(const RunOptions& options, const std::filesystem::path& home) {
  EnvList vars;
  auto set = [&](const std::string& name, const std::string& value) {
    auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
    if (it != vars.end()) {
      it->second = value;
    } else {
      vars.emplace_back(name, value);
    }
  };
  for (const char* name : kInherited) {
    if (const char* value = std::getenv(name)) set(name, value);
  }
  if (std::getenv("PATH") == nullptr) set("PATH", "/usr/local/bin:/usr/bin:/bin");
  set("HOME", home.string());
  for (const auto& [name, value] : options.env) set(name, value);

  std::vector<std::string> entries;
  for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is available now; closes the descriptor at end of stream.
void readAvailable(int& fd, std::string& into) {
  char buffer[65536];
  while (fd >= 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      closeFd(fd);
    } else if (errno == EAGAIN) {
      return;
    }
  }
}

// Only async-signal-safe calls between fork and execve: the test process has threads.
[[noreturn]] void execChild(int in, int out, int err, const char* workdir, const char* binary, char** argv,
                            char** envp) {
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, nullptr);  // the harness ignores it; the program must not inherit that
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(workdir) != 0) {
    const char message[] = "harness: cannot enter the working directory\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(126);
  }
  execve(binary, argv, envp);
  const char message[] = "harness: cannot execute ";
  (void)!write(2, message, sizeof message - 1);
  (void)!write(2, binary, strlen(binary));
  (void)!write(2, "\n", 1);
  _exit(127);
}

// A pseudo-terminal pair: {our end, the child's end}. Output processing is
// off, so the child's bytes arrive as written ("\n" stays "\n").
void openTerminal(int fds[2]) {
  int parent = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (parent < 0 || grantpt(parent) != 0 || unlockpt(parent) != 0) throw std::runtime_error("harness: no pty");
  const char* name = ptsname(parent);
  int child = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios mode{};
  if (child < 0 || tcgetattr(child, &mode) != 0) throw std::runtime_error("harness: cannot open the pty");
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(child, TCSANOW, &mode);
  fds[0] = parent;
  fds[1] = child;
}

}  // namespace

KesuProcess::KesuProcess(const RunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that exits without reading its input must not end the test

  std::filesystem::path home = options.home;
  if (home.empty()) {
    ownHome_ = std::make_unique<TempDir>("kesu-home-");
    home = ownHome_->Path();
  }
  std::string workdir = (options.workdir.empty() ? home : options.workdir).string();
  std::string binary = options.binary.string();
  std::vector<std::string> argvTexts{binary};
  argvTexts.insert(argvTexts.end(), options.args.begin(), options.args.end());
  for (const auto& arg : argvTexts) description_ += (description_.empty() ? "" : " ") + arg;
  std::vector<std::string> envTexts = childEnvironment(options, home);
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<char*> envp = pointers(envTexts);

  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
  int childIn = -1;
  if (options.input) {
    if (pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("harness: pipe failed");
    childIn = inPipe[0];
    inFd_ = inPipe[1];
    pendingInput_ = *options.input;
  } else {
    childIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (childIn < 0 || (!options.stdoutTerminal && pipe2(outPipe, O_CLOEXEC) != 0) ||
      (!options.stderrTerminal && pipe2(errPipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("harness: cannot create the child's pipes");
  }
  if (options.stdoutTerminal) openTerminal(outPipe);
  if (options.stderrTerminal) openTerminal(errPipe);
  errIsTerminal_ = options.stderrTerminal;
  outIsTerminal_ = options.stdoutTerminal;
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("harness: fork failed");
  if (pid_ == 0) execChild(childIn, outPipe[1], errPipe[1], workdir.c_str(), binary.c_str(), argv.data(), envp.data());

  close(childIn);
  close(outPipe[1]);
  close(errPipe[1]);
  // Through syscall: the glibc header lacks C linkage for C++.
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));  // -1 on old kernels: then we poll
  for (int fd : {inFd_, outFd_, errFd_}) {
    if (fd >= 0) setNonBlocking(fd);
  }
  if (inFd_ >= 0 && pendingInput_.empty()) closeFd(inFd_);
}

KesuProcess::~KesuProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  for (int* fd : {&inFd_, &outFd_, &errFd_, &pidFd_}) closeFd(*fd);
}

void KesuProcess::reap(bool block) {
  if (exited_) return;
  pid_t done;
  do {
    struct rusage usage {};
    done = wait4(pid_, &waitStatus_, block ? 0 : WNOHANG, &usage);
    if (done == pid_) peakKb_ = usage.ru_maxrss;
  } while (done < 0 && errno == EINTR);
  if (done == pid_ || (done < 0 && errno == ECHILD)) exited_ = true;
}

void KesuProcess::drainAndClose() {
  // A terminal hands on the child's last bytes a moment after its exit; its
  // end reads as an error (EIO) once everything is through.
  auto drainTerminal = [](int& fd, std::string& into) {
    for (int i = 0; fd >= 0 && i < 50; ++i) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      readAvailable(fd, into);
    }
  };
  if (outIsTerminal_) drainTerminal(outFd_, out_);
  readAvailable(outFd_, out_);
  if (errIsTerminal_) drainTerminal(errFd_, err_);
  readAvailable(errFd_, err_);
  for (int* fd : {&inFd_, &outFd_, &errFd_}) closeFd(*fd);
}

bool KesuProcess::WaitForError(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (err_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (errFd_ < 0 || left.count() <= 0) return false;
    pollfd ready{errFd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) < 0 && errno != EINTR) return false;
    readAvailable(errFd_, err_);
  }
  return true;
}

void KesuProcess::pump(int timeoutMs) {
  pollfd fds[4];
  nfds_t count = 0;
  auto watch = [&](int fd, short events) {
    if (fd >= 0) fds[count++] = {fd, events, 0};
  };
  watch(outFd_, POLLIN);
  watch(errFd_, POLLIN);
  watch(inFd_, POLLOUT);
  watch(pidFd_, POLLIN);
  // Without a pidfd the exit is noticed by looking again every few milliseconds.
  int wait = pidFd_ >= 0 ? timeoutMs : std::min(timeoutMs, 10);
  if (poll(fds, count, wait) < 0 && errno != EINTR) throw std::runtime_error("harness: poll failed");

  readAvailable(outFd_, out_);
  readAvailable(errFd_, err_);
  while (inFd_ >= 0 && inputSent_ < pendingInput_.size()) {
    ssize_t n = write(inFd_, pendingInput_.data() + inputSent_, pendingInput_.size() - inputSent_);
    if (n > 0) {
      inputSent_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else if (n < 0 && errno != EINTR) {
      closeFd(inFd_);  // the child closed its input (EPIPE): the rest is dropped
    }
  }
  if (inFd_ >= 0 && inputSent_ == pendingInput_.size()) closeFd(inFd_);

  reap(false);
  if (exited_) drainAndClose();
}

std::optional<std::string> KesuProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t end = out_.find('\n', lineCursor_);
    if (end != std::string::npos) {
      std::string line = out_.substr(lineCursor_, end - lineCursor_);
      lineCursor_ = end + 1;
      return line;
    }
    if (outFd_ < 0) {
      if (lineCursor_ == out_.size()) return std::nullopt;
      std::string rest = out_.substr(lineCursor_);
      lineCursor_ = out_.size();
      return rest;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(static_cast<int>(left.count()));
  }
}

void KesuProcess::Signal(int sig) {
  if (pid_ > 0 && !exited_) kill(pid_, sig);
}

RunResult KesuProcess::Wait(std::chrono::milliseconds timeout) {
  RunResult result;
  auto deadline = Clock::now() + timeout;
  while (!exited_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill(pid_, SIGKILL);
      reap(true);
      drainAndClose();
      result.timedOut = true;
      ADD_FAILURE() << "killed after " << timeout.count() << " ms: " << description_ << "\nstdout:\n"
                    << out_ << "\nstderr:\n"
                    << err_;
      break;
    }
    pump(static_cast<int>(left.count()));
  }
  result.out = out_;
  result.err = err_;
  if (WIFEXITED(waitStatus_)) result.status = WEXITSTATUS(waitStatus_);
  if (WIFSIGNALED(waitStatus_)) result.signal = WTERMSIG(waitStatus_);
  result.peakKb = peakKb_;
  return result;
}

void PrintTo(const RunResult& result, std::ostream* os) {
  *os << "status " << result.status;
  if (result.signal != 0) *os << " (signal " << result.signal << ")";
  if (result.timedOut) *os << " (timed out)";
  *os << "\nstdout:\n" << result.out << "\nstderr:\n" << result.err;
}

RunResult RunKesu(const RunOptions& options) { return KesuProcess(options).Wait(options.timeout); }

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace kesu::test
