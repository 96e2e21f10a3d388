/*
 * Starts dbus-run-session as a child with a bus configuration and runtime directory of its own,
 * and lets a shell script inside that session report back through a pipe. The one line it prints
 * carries the bus address and two process ids, which the constructor parses into the members;
 * Env() hands the address on and the destructor uses the ids to stop the session. A failed start
 * is not thrown but left in failure_, so Ready() must be checked before Env() is used.
 */
#include "support/secret_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kesu::test {
namespace {

using namespace std::chrono_literals;

// A session bus that starts no service by itself and lets anyone on it own a name.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Prints "ADDRESS HOLDER_PID DAEMON_PID" once the Secret Service owns its
// name, then becomes the process that keeps the session up.
constexpr const char* kKeyringScript = R"(
printf '%s' kesu-test-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  tries=$((tries + 1))
  if [ "$tries" -gt 400 ]; then kill "$daemon"; echo "no Secret Service after 20 s"; exit 1; fi
  sleep 0.05
done
echo "$DBUS_SESSION_BUS_ADDRESS $$ $daemon"
exec sleep 3600
)";

// Prints the same three fields as the keyring script, with 0 in the daemon's place. exec keeps the
// shell's pid, so the $$ just printed is also the pid of the sleep.
constexpr const char* kBusOnlyScript = R"(
echo "$DBUS_SESSION_BUS_ADDRESS $$ 0"
exec sleep 3600
)";

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The first line the child writes, within `limit`.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  // Without a newline find gives npos and the whole text is returned, so output cut short by a
  // timeout or end of stream still reaches the failure message.
  return text.substr(0, text.find('\n'));
}

}  // namespace

// An empty result means that all three were found; with only the last two absent it is "dbus-send,
// gnome-keyring-daemon".
std::string MissingKeyringPrograms() {
  std::string missing;
  for (const char* program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon"}) {
    if (!onPath(program)) missing += std::string(missing.empty() ? "" : ", ") + program;
  }
  return missing;
}

SecretService::SecretService(const std::filesystem::path& home, Kind kind) {
  const std::string config = (runtime_.Path() / "bus.conf").string();
  std::ofstream(config) << kBusConfig;
  std::filesystem::permissions(runtime_.Path(), std::filesystem::perms::owner_all);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // The child gets just these three variables, so a session bus address in the test's own
  // environment does not reach it. The strings must outlive the spawn call, since env holds
  // pointers into them.
  const std::string homeVar = "HOME=" + home.string();
  const std::string runtimeVar = "XDG_RUNTIME_DIR=" + runtime_.Path().string();
  const char* path = std::getenv("PATH");
  const std::string pathVar = std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
  std::vector<char*> env = {const_cast<char*>(homeVar.c_str()), const_cast<char*>(runtimeVar.c_str()),
                            const_cast<char*>(pathVar.c_str()), nullptr};
  const std::string configArg = "--config-file=" + config;
  const char* script = kind == Kind::Keyring ? kKeyringScript : kBusOnlyScript;
  std::vector<char*> argv = {const_cast<char*>("dbus-run-session"),
                             const_cast<char*>(configArg.c_str()),
                             const_cast<char*>("--"),
                             const_cast<char*>("sh"),
                             const_cast<char*>("-c"),
                             const_cast<char*>(script),
                             nullptr};
  const int spawned = posix_spawnp(&session_, "dbus-run-session", &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    session_ = -1;
    ::close(out[0]);
    failure_ = "cannot start dbus-run-session";
    return;
  }
  // The parent's write end is closed by now, so a session that dies early shows up as end of
  // stream instead of using up the 30 s. That limit lies above the 20 s of sleeps (400 times 0.05
  // s) in the keyring script, which leaves time for its own error line to arrive.
  const std::string line = readLine(out[0], 30s);
  ::close(out[0]);
  std::istringstream fields(line);
  long holder = -1, daemon = -1;
  // The script's error line is rejected here: "no" is taken as the address, but "Secret" does not
  // parse as a number.
  if (!(fields >> address_ >> holder >> daemon) || address_.find('=') == std::string::npos) {
    failure_ = "the session did not come up: \"" + line + "\"";
    return;
  }
  holder_ = static_cast<pid_t>(holder);
  // The 0 of the bus-only script becomes -1 and the destructor skips it; kill with pid 0 would
  // signal the test's own process group.
  daemon_ = daemon > 0 ? static_cast<pid_t>(daemon) : -1;
  ready_ = true;
}

// The session gets about 5 s (100 waits of 50 ms) to end before SIGKILL, and is reaped either way.
// runtime_ is destroyed after this body, so its directory is still there while the bus shuts down.
SecretService::~SecretService() {
  if (daemon_ > 0) ::kill(daemon_, SIGTERM);
  if (holder_ > 0) ::kill(holder_, SIGTERM);
  if (session_ <= 0) return;
  // The session ends its bus once its child has gone.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(session_, nullptr, WNOHANG) == session_) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(session_, SIGKILL);
  ::waitpid(session_, nullptr, 0);
}

EnvList SecretService::Env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"XDG_RUNTIME_DIR", runtime_.Path().string()}};
}

}  // namespace kesu::test
