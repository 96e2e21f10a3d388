/*
 * Takes the processor count from the scheduler's affinity mask, or from the number of online
 * processors when the mask cannot be read. The count is then lowered to the tightest cgroup quota,
 * if one is found; without one it stays as it was. Nothing is cached, so a later call sees changed
 * limits.
 */
#include "util/processors.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace kesu::util {

namespace {

// The CPU quota of the cgroup this process is in, as processors (rounded
// up), from the tightest cpu.max on the way from its cgroup to the root.
std::optional<unsigned> cgroupProcessors() {
  std::ifstream membership("/proc/self/cgroup");
  std::string line;
  std::string path;
  while (std::getline(membership, line)) {
    if (line.starts_with("0::")) path = line.substr(3);
  }
  if (path.empty()) return std::nullopt;
  std::optional<unsigned> tightest;
  for (;;) {
    std::ifstream limit("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max");
    std::string quota;
    double period = 0;
    if (limit >> quota >> period && quota != "max" && period > 0) {
      // A quota of 150000 over a period of 100000 gives 1.5, rounded up to 2.
      const double processors = std::ceil(std::strtod(quota.c_str(), nullptr) / period);
      if (processors >= 1) {
        const unsigned n = static_cast<unsigned>(std::min(processors, 65536.0));
        tightest = tightest ? std::min(*tightest, n) : n;
      }
    }
    if (path == "/" || path.empty()) break;
    const size_t slash = path.rfind('/');
    // "/a/b" becomes "/a" and then "/", whose own cpu.max is still read before the loop ends.
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return tightest;
}

}  // namespace

unsigned UsableProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  unsigned processors = 1;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    processors = static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
  } else {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    processors = online > 0 ? static_cast<unsigned>(online) : 1;
  }
  if (auto quota = cgroupProcessors()) processors = std::min(processors, *quota);
  return std::max(1u, processors);
}

}  // namespace kesu::util
