// The replay program of a fuzz target: runs the target's entry point once on
// every file in the directories given (its corpus and its saved crash inputs),
// so that inputs which once crashed keep being checked without an engine.
// An input that takes longer than KESU_FUZZ_INPUT_SECONDS (default 10) is a
// failure too: hangs are findings like crashes. A target built with
// KESU_FUZZ_MEMORY_MB runs under that memory limit (the data limit, or the
// sanitizer's resident limit when built with AddressSanitizer or
// ThreadSanitizer, whose shadow memory the data limit would count), so that an input which makes memory
// run away fails at once instead of passing slowly.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define KESU_TEXT_OF(x) #x
#define KESU_TEXT(x) KESU_TEXT_OF(x)

#if defined(KESU_FUZZ_MEMORY_MB) && defined(__SANITIZE_ADDRESS__)
// Read by the sanitizer at start; ASAN_OPTIONS given by the caller still apply.
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=" KESU_TEXT(KESU_FUZZ_MEMORY_MB); }
#elif defined(KESU_FUZZ_MEMORY_MB) && defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "hard_rss_limit_mb=" KESU_TEXT(KESU_FUZZ_MEMORY_MB); }
#endif

namespace {

void limitMemory() {
#if defined(KESU_FUZZ_MEMORY_MB) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const rlim_t bytes = static_cast<rlim_t>(KESU_FUZZ_MEMORY_MB) << 20;
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_DATA, &limit) != 0) std::perror("setrlimit");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  double limitSeconds = 10;
  if (const char* text = std::getenv("KESU_FUZZ_INPUT_SECONDS")) limitSeconds = std::atof(text);

  limitMemory();

  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path dir(argv[i]);
    if (!fs::is_directory(dir)) continue;  // no regressions yet
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.') inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());

  int slow = 0;
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", path.c_str());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() > limitSeconds) {
      std::fprintf(stderr, "  too slow: %.1f s for %zu bytes\n", took.count(), bytes.size());
      ++slow;
    }
  }
  std::printf("%zu inputs replayed, %d too slow\n", inputs.size(), slow);
  return slow == 0 && !inputs.empty() ? 0 : 1;
}
