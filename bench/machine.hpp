// The machine a bench ran on, printed beside its ratio: the processors this
// process may run on (its affinity, as `taskset` sets it), those online, and
// the load averages, since figures from a shared machine are only read with them.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace kesu::bench {

inline void PrintMachine() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("processors: %d usable of %ld online (nproc %d), load average: %s\n", usable,
              sysconf(_SC_NPROCESSORS_ONLN), usable, load.c_str());
}

}  // namespace kesu::bench
