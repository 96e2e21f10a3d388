// Showing the user the verification address and opening it in the web
// browser. The opener is the one place the login starts another program.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kesu::cmd::login {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Asks the desktop to open `url`; does not wait for the browser, and a
  // failure is ignored.
  virtual void Open(const std::string& url) = 0;
  // False when a browser opened here could not be seen by the user.
  virtual bool Usable() const { return true; }
};

// The desktop's opener: xdg-open started directly, the address as its one
// argument, its output sent to /dev/null. Usable only in a graphical session.
BrowserOpener& DesktopBrowser();

// Reads one environment variable; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// True when the user sits at this machine's graphical session: DISPLAY or
// WAYLAND_DISPLAY is set, and neither SSH_CONNECTION nor SSH_TTY is (a browser
// opened for a remote session would appear on a screen nobody is looking at).
// Empty values count as unset.
bool GraphicalSession(const EnvLookup& getenv);

// True when `userAgent`, in lower case, names a desktop browser.
bool detectBrowser(std::string_view userAgent);

// True for an http:// or https:// address (scheme in any letter case).
bool IsWebAddress(std::string_view url);

// Hands `url` to the opener when it is a web address; anything else is only shown.
void openURL(BrowserOpener& browser, const std::string& url);

// Prints where to authenticate; opens the address unless `nobrowser`.
void ShowVerificationAddress(const std::string& url, bool nobrowser, BrowserOpener& browser, std::ostream& out);

// For a login that opens no browser: the address as a QR code on `terminal`,
// only when `isTerminal` (a drawing means nothing in a file or a pipe).
void DrawAddressForPhone(const std::string& url, bool isTerminal, std::ostream& terminal);

}  // namespace kesu::cmd::login
