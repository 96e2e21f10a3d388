#include "fuzz_support.hpp"

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace kesu::fuzz {

// Under KESU_FUZZ_TMPDIR when set (run.sh points it at a folder it removes
// after the run: the engine kills its processes, so they cannot clean up),
// else in /dev/shm or /tmp, removed with its content at a normal exit.
const std::string& FuzzHome() {
  static const std::string home = [] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    if (const char* chosen = std::getenv("KESU_FUZZ_TMPDIR"); chosen != nullptr && *chosen != '\0') base = chosen;
    std::string pattern = base + "/kesu-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) Fail("cannot create a home directory");
    std::string path(name.data());
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (path + "/.cache").c_str(), 1);
    return path;
  }();
  // Registered once `home` is whole, so the removal runs before it is destroyed.
  static const bool removedAtExit = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }) == 0;
  (void)removedAtExit;
  return home;
}

}  // namespace kesu::fuzz
