// Showing the user the verification address and opening it in the web
// browser. The opener is the one place the login starts another program.
#pragma once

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
};

// The desktop's opener: xdg-open started directly, the address as its one
// argument, its output sent to /dev/null.
BrowserOpener& DesktopBrowser();

// True when `userAgent`, in lower case, names a desktop browser.
bool detectBrowser(std::string_view userAgent);

// True for an http:// or https:// address (scheme in any letter case).
bool IsWebAddress(std::string_view url);

// Hands `url` to the opener when it is a web address; anything else is only shown.
void openURL(BrowserOpener& browser, const std::string& url);

// Prints where to authenticate; opens the address unless `nobrowser`.
void ShowVerificationAddress(const std::string& url, bool nobrowser, BrowserOpener& browser, std::ostream& out);

}  // namespace kesu::cmd::login
