#include "fuzz_support.hpp"

#include <unistd.h>

#include <vector>

namespace kesu::fuzz {

const std::string& FuzzHome() {
  static const std::string home = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/kesu-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) Fail("cannot create a home directory");
    std::string path(name.data());
    ::setenv("HOME", path.c_str(), 1);
    // Removed at exit only when empty; a target leaves nothing behind on success.
    std::atexit([] { ::rmdir(FuzzHome().c_str()); });
    return path;
  }();
  return home;
}

}  // namespace kesu::fuzz
