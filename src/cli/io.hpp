// The edges of the process every command meets: standard output, standard
// error and standard input (and whether each is a terminal), the clock, and
// the desktop's browser opener. Commands and the steps under them print and
// read only through this object, so a test hands in fakes and sees all of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace kesu::cli {

// The current time, and pauses (between token polls).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::seconds duration) = 0;
};

// Where answers typed by the user come from: one line at a time.
class LineReader {
 public:
  virtual ~LineReader() = default;
  // The next line without its line feed; nullopt at the end of input. A last
  // line without a line feed still counts as a line.
  virtual std::optional<std::string> ReadLine() = 0;
};

// The one place the program starts another program: showing a web page.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Asks the desktop to open `url`; does not wait for the browser. False
  // when the opener could not be started (none installed).
  virtual bool Open(const std::string& url) = 0;
  // False when a browser opened here could not be seen by the user.
  virtual bool Usable() const { return true; }
};

struct Io {
  std::ostream& out;
  std::ostream& err;
  LineReader& in;
  Clock& clock;
  BrowserOpener& browser;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  bool inIsTerminal = false;
  // The descriptors behind `out` and `err`, for writers that bypass the
  // streams (the log stream writes whole lines from its own threads); -1 when
  // there are none.
  int outFd = -1;
  int errFd = -1;
};

// The process's own edges: std::cout, std::cerr, std::cin, the system clock
// and xdg-open (started directly, the address as its one argument, its
// output sent to /dev/null; usable only in a graphical session).
Io& SystemIo();

// Reads one environment variable; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// True when the user sits at this machine's graphical session: DISPLAY or
// WAYLAND_DISPLAY is set, and neither SSH_CONNECTION nor SSH_TTY is (a browser
// opened for a remote session would appear on a screen nobody is looking at).
// Empty values count as unset.
bool GraphicalSession(const EnvLookup& getenv);

// The current time in whole seconds since 1970-01-01 00:00 UTC.
int64_t NowSeconds(Clock& clock);

}  // namespace kesu::cli
