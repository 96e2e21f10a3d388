/*
 * Shows the user where to authenticate, by opening the address through a BrowserOpener, printing
 * it, or drawing it as a QR code. Web addresses alone reach the opener, and the address is printed
 * whether or not a browser starts. The desktop opener launches xdg-open as a separate process and
 * reports itself usable only in a local graphical session.
 */
#include "cmd/login/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <ostream>

#include "cmd/login/qr_code.hpp"

// POSIX leaves the declaration of environ to the program; it is handed to the child so that
// xdg-open sees the same session variables.
extern char** environ;

namespace kesu::cmd::login {
namespace {

// The user agent the login identifies the user's browser by: a desktop one.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// Matched as substrings of lowered text, so entries must be in lower case.
constexpr std::string_view kBrowserNames[] = {"chrome", "firefox", "safari", "opera", "edge", "ie", "trident"};

std::string lower(std::string_view text) {
  // The lambda below takes unsigned char because std::tolower is undefined for negative char
  // values.
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

class XdgOpen final : public BrowserOpener {
 public:
  void Open(const std::string& url) override {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    // The child gets /dev/null for its standard streams, so it can neither take the login's
    // keyboard input nor write over its prompts.
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    std::string program = "xdg-open";
    // argv needs writable char pointers, hence the local copies, which must live until the spawn
    // call returns. No shell is involved, so characters such as & in the address stay literal.
    std::string argument = url;
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // The browser outlives the login; the child is not waited for.
    (void)posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  bool Usable() const override { return GraphicalSession([](const char* name) { return std::getenv(name); }); }
};

}  // namespace

BrowserOpener& DesktopBrowser() {
  static XdgOpen opener;
  return opener;
}

bool GraphicalSession(const EnvLookup& getenv) {
  auto set = [&getenv](const char* name) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0';
  };
  // For example, DISPLAY=:0 alone gives true, but DISPLAY=:0 with SSH_TTY set, as under X
  // forwarding, gives false.
  return (set("DISPLAY") || set("WAYLAND_DISPLAY")) && !set("SSH_CONNECTION") && !set("SSH_TTY");
}

bool detectBrowser(std::string_view userAgent) {
  const std::string text = lower(userAgent);
  return std::any_of(std::begin(kBrowserNames), std::end(kBrowserNames),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

bool IsWebAddress(std::string_view url) {
  const std::string text = lower(url.substr(0, 8));
  return text.starts_with("http://") || text.starts_with("https://");
}

void openURL(BrowserOpener& browser, const std::string& url) {
  // Other schemes (file:, javascript:, an option-like text) could make the
  // opener do something other than show a page.
  if (IsWebAddress(url)) browser.Open(url);
}

void ShowVerificationAddress(const std::string& url, bool nobrowser, BrowserOpener& browser, std::ostream& out) {
  // kUserAgent is a constant that contains chrome, so in practice nobrowser decides this branch.
  if (nobrowser || !detectBrowser(kUserAgent)) {
    out << "Please go to " << url << " to authenticate.\n";
    return;
  }
  openURL(browser, url);
  out << "Check your browser to authenticate. If your browser does not open, please copy and paste the following "
         "URL into your browser: "
      << url << "\n";
}

void DrawAddressForPhone(const std::string& url, bool isTerminal, std::ostream& terminal) {
  if (!isTerminal) return;
  terminal << QrCodeText(url) << std::flush;
}

}  // namespace kesu::cmd::login
