// The only file below src/main.cpp that names std::cout, std::cerr or std::cin.
#include "cli/io.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <thread>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets this process's environment.
extern char** environ;

namespace kesu::cli {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
};

class StdinReader final : public LineReader {
 public:
  std::optional<std::string> ReadLine() override {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
};

class XdgOpen final : public BrowserOpener {
 public:
  bool Open(const std::string& url) override {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The child gets its own standard streams on /dev/null, so it can neither take the user's
    // typed answers nor mix its messages into the command's output.
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Local copies, because argv needs writable char pointers. No shell is involved, so characters
    // such as & in the address need no quoting.
    std::string program = "xdg-open";
    std::string argument = url;
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // The browser outlives the login; the child is not waited for.
    const int started = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0;
  }
  bool Usable() const override {
    return GraphicalSession([](const char* name) { return std::getenv(name); });
  }
};

}  // namespace

Io& SystemIo() {
  // The statics come before `io`, which keeps references to them, and they last until the process
  // ends.
  static SystemClock clock;
  static StdinReader input;
  static XdgOpen browser;
  static Io io{std::cout,
               std::cerr,
               input,
               clock,
               browser,
               isatty(STDOUT_FILENO) == 1,
               isatty(STDERR_FILENO) == 1,
               isatty(STDIN_FILENO) == 1,
               STDOUT_FILENO,
               STDERR_FILENO};
  return io;
}

bool GraphicalSession(const EnvLookup& getenv) {
  auto set = [&getenv](const char* name) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0';
  };
  return (set("DISPLAY") || set("WAYLAND_DISPLAY")) && !set("SSH_CONNECTION") && !set("SSH_TTY");
}

int64_t NowSeconds(Clock& clock) {
  // floor rounds towards the past also before 1970: half a second before the epoch gives -1, where
  // a plain cast would give 0.
  return std::chrono::floor<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

}  // namespace kesu::cli
