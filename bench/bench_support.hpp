// Small pieces the benchmarks share.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace kesu::bench {

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// build/kesu, beside the bench/ folder of the running benchmark.
inline std::filesystem::path DefaultKesu() {
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return self.parent_path().parent_path() / "kesu";
}

// The machine a bench ran on, printed beside its ratio: the processors this
// process may run on (its affinity, as `taskset` sets it), those online, and
// the load averages, since figures from a shared machine are only read with them.
inline void PrintMachine() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("processors: %d usable of %ld online (nproc %d), load average: %s\n", usable,
              sysconf(_SC_NPROCESSORS_ONLN), usable, load.c_str());
}

// A program a bench ran to its end: wall time from fork to reaping, peak
// resident memory, exit status (-1 when it did not exit).
struct ChildRun {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

struct ChildOptions {
  // The whole environment besides HOME ("NAME=value"); nullopt: the bench's own.
  std::optional<std::vector<std::string>> environment;
  std::filesystem::path input;   // standard input from this file; empty: the bench's own
  std::filesystem::path output;  // standard output to this file; empty: /dev/null
  // Standard output read through a pipe into this text instead, as a shell
  // reads a command's output.
  std::string* captured = nullptr;
  bool quiet = false;  // standard error to /dev/null
  // The peak as /usr/bin/time measures it (when it is there): a child forked
  // from a large bench would otherwise count the bench's own pages. Its own
  // start, about a millisecond, is then part of `seconds`; runs of a few
  // milliseconds measure without it.
  bool peakFromTime = true;
};

// Runs `argv` (looked up in PATH when it has no '/') to its end in `workdir`
// (empty: the bench's own) with HOME set to `home` (empty: as it is).
inline ChildRun RunChild(std::vector<std::string> argv, const std::filesystem::path& workdir = {},
                         const std::filesystem::path& home = {}, const ChildOptions& options = {}) {
  namespace fs = std::filesystem;
  const fs::path peakFile = fs::temp_directory_path() / ("kesu-bench-peak-" + std::to_string(getpid()));
  const bool timed = options.peakFromTime && access("/usr/bin/time", X_OK) == 0;
  if (timed) argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile.string()});
  // Everything the child needs is made before the fork: a bench may run threads.
  std::vector<std::string> env;
  if (options.environment) {
    env = *options.environment;
  } else {
    for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
  }
  if (!home.empty()) {
    std::erase_if(env, [](const std::string& var) { return var.starts_with("HOME="); });
    env.push_back("HOME=" + home.string());
  }
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  const int input = options.input.empty() ? -1 : open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
  const int output = options.output.empty()
                         ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                         : open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int pipeFds[2] = {-1, -1};
  if (options.captured != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (input >= 0) dup2(input, STDIN_FILENO);
    dup2(pipeFds[1] >= 0 ? pipeFds[1] : output, STDOUT_FILENO);
    if (options.quiet) dup2(null, STDERR_FILENO);
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  for (const int fd : {input, output, null, pipeFds[1]}) {
    if (fd >= 0) close(fd);
  }
  if (options.captured != nullptr) {
    options.captured->clear();
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      options.captured->append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
  }
  ChildRun run;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (timed) {
    std::ifstream peak(peakFile);
    long kib = 0;
    if (peak >> kib) run.peakKiB = kib;
    fs::remove(peakFile);
  }
  return run;
}

}  // namespace kesu::bench
