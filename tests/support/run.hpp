// Running the built program as a child process: fork and execve, no shell.
// The child sees only HOME, PATH, the sanitizer option variables and the
// extra variables given; its standard output and error are captured.
//
//   RunOptions options;
//   options.args = {"show", "config"};
//   options.home = home.Path();
//   RunResult r = RunKesu(options);
//   EXPECT_EQ(r.out, "Environment: production\n...");
//
//   KesuProcess logs(options);  // with {"show", "logs"}
//   auto line = logs.ReadLine(5s);
//   logs.Signal(SIGINT);
//   RunResult r = logs.Wait();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesu::test {

class TempDir;

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct RunOptions {
  std::vector<std::string> args;  // after the program name
  // HOME of the child; empty: a fresh temporary directory for this run only.
  std::filesystem::path home;
  // Standard input; nullopt: /dev/null. The text is fed while output is read.
  std::optional<std::string> input;
  // Extra variables (SSL_CERT_FILE, ...); they override HOME and PATH.
  EnvList env;
  // Working directory of the child; empty: the home directory.
  std::filesystem::path workdir;
  // Standard error is a terminal (a pseudo-terminal whose output is passed
  // on unchanged) rather than a pipe.
  bool stderrTerminal = false;
  // The same for standard output.
  bool stdoutTerminal = false;
  // A child still running after this is killed and the test fails.
  std::chrono::milliseconds timeout{60000};
  std::filesystem::path binary = KESU_BINARY;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when a signal ended the process
  int signal = 0;   // that signal, 0 when the process exited
  bool timedOut = false;
  long peakKb = 0;  // the child's peak resident memory
};

// Shows the result in gtest failure messages.
void PrintTo(const RunResult& result, std::ostream* os);

// Runs the program to its end.
RunResult RunKesu(const RunOptions& options);

// A running program; killed (SIGKILL, by its pid) and reaped on destruction.
class KesuProcess {
 public:
  explicit KesuProcess(const RunOptions& options);
  ~KesuProcess();
  KesuProcess(const KesuProcess&) = delete;
  KesuProcess& operator=(const KesuProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // The next line of standard output without its "\n" (a last unterminated
  // line counts once output ends); nullopt on timeout or at the end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Waits until standard error holds `text`, without reading standard output
  // (a program writing much stays blocked on it meanwhile); false on timeout.
  bool WaitForError(std::string_view text, std::chrono::milliseconds timeout);
  // Sends `sig` (SIGINT, SIGTERM, ...) to the child by its pid, if still running.
  void Signal(int sig);
  // Waits for the end; on timeout kills the child and fails the test. The
  // output holds everything written since the start, read lines included.
  RunResult Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

 private:
  void pump(int timeoutMs);
  void reap(bool block);
  void drainAndClose();

  std::string description_;  // the command line, for failure messages
  std::unique_ptr<TempDir> ownHome_;
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int inFd_ = -1, outFd_ = -1, errFd_ = -1;
  bool errIsTerminal_ = false;
  bool outIsTerminal_ = false;
  std::string pendingInput_;
  size_t inputSent_ = 0;
  std::string out_, err_;
  size_t lineCursor_ = 0;
  bool exited_ = false;
  int waitStatus_ = 0;
  long peakKb_ = 0;
};

// Splits output into lines without their "\n"; a final "\n" ends the last
// line rather than starting an empty one.
std::vector<std::string> Lines(std::string_view text);

// A port on 127.0.0.1 where nothing listens (bound, read and released).
int ClosedPort();

}  // namespace kesu::test
