// Small pieces the benchmarks share.
#pragma once

#include <algorithm>
#include <filesystem>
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

}  // namespace kesu::bench
