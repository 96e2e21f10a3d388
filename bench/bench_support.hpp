// Small pieces the benchmarks share.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace kesu::bench {

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// build/kesu, beside the bench/ folder of the running benchmark.
inline std::filesystem::path DefaultKesu() {
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return self.parent_path().parent_path() / "kesu";
}

// The machine a bench ran on, printed beside its ratio: the processors this
// process may run on (its affinity, as `taskset` sets it), those online, and
// the load averages, since figures from a shared machine are only read with them.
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
