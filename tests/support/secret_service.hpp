// A real Secret Service for the keyring tests: gnome-keyring-daemon on a
// private D-Bus session bus (dbus-run-session with a configuration of our
// own, so that nothing else is started on it), its login collection created
// and unlocked with a password fed on standard input. Both are started and
// stopped by their process ids. Without the daemon it is a bus on which no
// Secret Service exists.
//
//   SecretService keyring(home.Path());
//   options.env = keyring.Env();
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace kesu::test {

class SecretService {
 public:
  enum class Kind { Keyring, BusOnly };
  // `home`: where the daemon keeps its keyrings (HOME/.local/share/keyrings).
  explicit SecretService(const std::filesystem::path& home, Kind kind = Kind::Keyring);
  ~SecretService();
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;

  // True when the bus (and the daemon) came up; else Failure() says why.
  bool Ready() const { return ready_; }
  const std::string& Failure() const { return failure_; }

  // DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR for the program.
  EnvList Env() const;

 private:
  TempDir runtime_{"kesu-bus-"};
  pid_t session_ = -1;  // dbus-run-session
  pid_t holder_ = -1;   // the session's child, which keeps the bus up
  pid_t daemon_ = -1;   // gnome-keyring-daemon
  std::string address_;
  bool ready_ = false;
  std::string failure_;
};

// The programs the keyring tests need, or what is missing.
std::string MissingKeyringPrograms();

}  // namespace kesu::test
