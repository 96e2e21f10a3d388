// Time and memory of `kesu build` on a large module, beside `sha256sum` of
// the same file (reading and hashing it once: the floor for any build).
//
// Generates a valid module of about 14 MB within the device feature set
// (thousands of functions doing integer arithmetic, one imported timer
// function), then, on 1, 2, 4 and all the processors the bench may use (each
// through `taskset -c`), runs the programs alternately, several rounds, and
// prints the medians, their ratio and the program's peak resident memory
// against the module's size. The machine is shared, so the medians are what
// to read; each set of runs says the load it met.
//
//   make bench && ./build/bench/build_bench [size-in-MB] [path to kesu] [rounds]
//
// With KESU_BENCH_BASELINE=path, that other kesu (an earlier build) runs
// alternately with the two, and its figures are printed beside them. With
// KESU_BENCH_WASM_VALIDATE=1, wasm-validate of the same module is timed once
// too (it takes far longer and far more memory).
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void leb128(std::string& out, uint64_t value) {
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
}

void sleb128(std::string& out, int64_t value) {
  for (;;) {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    const bool done = (value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40));
    if (!done) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
    if (done) return;
  }
}

void section(std::string& module, uint8_t id, const std::string& body) {
  module.push_back(static_cast<char>(id));
  leb128(module, body.size());
  module += body;
}

void bytes(std::string& out, std::initializer_list<uint8_t> values) {
  for (uint8_t v : values) out.push_back(static_cast<char>(v));
}

void name(std::string& out, const std::string& text) {
  leb128(out, text.size());
  out += text;
}

// Functions of type (i32) -> i32; function 0 is the imported env.vrim_timer_create.
std::string generateModule(size_t targetBytes) {
  std::string body;
  body.push_back(0);  // no locals
  for (int i = 0; i < 80; ++i) {
    bytes(body, {0x20, 0x00, 0x41});  // local.get 0; i32.const
    sleb128(body, 1000 + i * 37);
    body.push_back(i % 3 == 0 ? 0x6c : 0x6a);  // i32.mul / i32.add
    bytes(body, {0x21, 0x00});                 // local.set 0
  }
  bytes(body, {0x20, 0x00, 0x10, 0x00, 0x0b});  // local.get 0; call 0; end
  const size_t functions = std::max<size_t>(1, targetBytes / (body.size() + 2));

  std::string module("\0asm\x01\x00\x00\x00", 8);
  std::string types;
  bytes(types, {0x01, 0x60, 0x01, 0x7f, 0x01, 0x7f});
  section(module, 1, types);
  std::string imports;
  bytes(imports, {0x01});
  name(imports, "env");
  name(imports, "vrim_timer_create");
  bytes(imports, {0x00, 0x00});  // a function of type 0
  section(module, 2, imports);
  std::string declarations;
  leb128(declarations, functions);
  declarations.append(functions, '\0');
  section(module, 3, declarations);
  std::string exports;
  bytes(exports, {0x01});
  name(exports, "on_init");
  bytes(exports, {0x00, 0x01});  // function 1
  section(module, 7, exports);
  std::string code;
  leb128(code, functions);
  for (size_t i = 0; i < functions; ++i) {
    leb128(code, body.size());
    code += body;
  }
  section(module, 10, code);
  return module;
}

using kesu::bench::ChildRun;

// The module is freed before any child starts, so the children's peak is
// their own without /usr/bin/time (which would add its start to the times).
ChildRun runChild(const std::vector<std::string>& argv, const fs::path& workdir, const fs::path& home) {
  return kesu::bench::RunChild(argv, workdir, home, {.peakFromTime = false});
}

using kesu::bench::Median;

// The first field of /proc/loadavg: the machine is shared, so each run says
// how busy it was.
// The speed of each processor the bench may run on, as a fraction of the
// fastest: the same fixed loop pinned to each in turn. On a shared virtual
// machine one virtual processor may run far slower than another for a while;
// a build spread over both then waits for the slow one, while sha256sum runs
// on one, so the ratio says more about the host than about the program.
std::string processorSpeeds(double* slowest) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "unknown";
  std::vector<std::pair<int, double>> times;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    const auto start = Clock::now();
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < 50'000'000; ++i) sum = sum + i;
    times.emplace_back(cpu, std::chrono::duration<double>(Clock::now() - start).count());
  }
  sched_setaffinity(0, sizeof allowed, &allowed);
  double fastest = 1e9;
  for (const auto& [cpu, seconds] : times) fastest = std::min(fastest, seconds);
  std::string text;
  *slowest = 1;
  for (const auto& [cpu, seconds] : times) {
    char item[48];
    std::snprintf(item, sizeof item, "%scpu%d %.2f", text.empty() ? "" : ", ", cpu, fastest / seconds);
    text += item;
    *slowest = std::min(*slowest, fastest / seconds);
  }
  return text;
}

void printProcessorSpeeds(const char* when) {
  double slowest = 1;
  const std::string speeds = processorSpeeds(&slowest);
  std::printf("processor speeds %s (fastest = 1): %s\n", when, speeds.c_str());
  if (slowest < 0.8) {
    std::printf(
        "  warning: a processor runs at %.2f of the fastest; the host is busy and the ratio is not "
        "representative\n",
        slowest);
  }
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string load;
  in >> load;
  return load.empty() ? "unknown" : load;
}

fs::path defaultKesu() {
  std::error_code ignored;
  const fs::path self = fs::read_symlink("/proc/self/exe", ignored);
  return self.parent_path().parent_path() / "kesu";
}

// The first `count` processors the bench may run on, as taskset's list.
std::string processorList(unsigned count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    --count;
  }
  return list;
}

unsigned allowedProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return static_cast<unsigned>(CPU_COUNT(&allowed));
}

struct Figures {
  std::vector<double> times, peaks;
};

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 14;
  const fs::path kesu = argc > 2 ? fs::absolute(argv[2]) : defaultKesu();
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  const char* baselineVariable = std::getenv("KESU_BENCH_BASELINE");
  const fs::path baseline = baselineVariable && *baselineVariable ? fs::absolute(baselineVariable) : fs::path();
  if (megabytes == 0 || !fs::exists(kesu) || (!baseline.empty() && !fs::exists(baseline))) {
    std::fprintf(stderr, "usage: build_bench [size-in-MB] [path to kesu] [rounds]  (kesu not found at %s)\n",
                 kesu.c_str());
    return 2;
  }
  const fs::path root = fs::temp_directory_path() / ("kesu-build-bench-" + std::to_string(getpid()));
  const fs::path home = root / "home";
  fs::create_directories(home);
  {
    const std::string module = generateModule(megabytes << 20);
    std::ofstream(root / "big.wasm", std::ios::binary) << module;
  }
  std::ofstream(root / "build.yaml") << "version: 1\nname: bench\nbinaries: [{path: big.wasm}]\n"
                                        "config: {permissions: [vrim_timers]}\n";
  const double size = static_cast<double>(fs::file_size(root / "big.wasm")) / (1 << 20);
  const unsigned processors = allowedProcessors();
  std::printf("module: %.1f MB, %d rounds per processor count; %u processors, load average %s\n", size, rounds,
              processors, loadAverage().c_str());
  if (!baseline.empty()) std::printf("baseline: %s\n", baseline.c_str());
  printProcessorSpeeds("before");

  std::vector<unsigned> counts;
  for (unsigned count : {1u, 2u, 4u, processors}) {
    if (count <= processors && std::find(counts.begin(), counts.end(), count) == counts.end()) counts.push_back(count);
  }
  int status = 0;
  for (unsigned count : counts) {
    const std::vector<std::string> pinned{"taskset", "-c", processorList(count)};
    auto on = [&](std::vector<std::string> command) {
      command.insert(command.begin(), pinned.begin(), pinned.end());
      return command;
    };
    const std::string load = loadAverage();
    Figures hash, build, before;
    for (int round = 1; round <= rounds && status == 0; ++round) {
      const ChildRun h = runChild(on({"sha256sum", "big.wasm"}), root, home);
      const ChildRun b = runChild(on({kesu.string(), "build", "-f", "build.yaml"}), root, home);
      ChildRun o;
      if (!baseline.empty()) o = runChild(on({baseline.string(), "build", "-f", "build.yaml"}), root, home);
      if (h.status != 0 || b.status != 0 || (!baseline.empty() && o.status != 0)) {
        std::printf("sha256sum status %d, kesu build status %d, baseline status %d\n", h.status, b.status, o.status);
        status = 1;
        break;
      }
      hash.times.push_back(h.seconds);
      build.times.push_back(b.seconds);
      build.peaks.push_back(b.peakKiB / 1024.0);
      before.times.push_back(o.seconds);
      before.peaks.push_back(o.peakKiB / 1024.0);
    }
    if (status != 0) break;
    const double hashTime = Median(hash.times), buildTime = Median(build.times);
    const char* timeTarget = count >= 8 ? " (target at most 1)" : count == 2 ? " (target at most 2)" : "";
    char line[256];
    std::snprintf(line, sizeof line,
                  "%2u processors (load %s): sha256sum %.3f s, kesu build %.3f s, ratio %.2f%s; peak memory / "
                  "module %.2f (target at most 2)",
                  count, load.c_str(), hashTime, buildTime, buildTime / hashTime, timeTarget,
                  Median(build.peaks) / size);
    std::printf("%s\n", line);
    if (!baseline.empty()) {
      std::snprintf(line, sizeof line, "   baseline: kesu build %.3f s, ratio %.2f; peak memory / module %.2f",
                    Median(before.times), Median(before.times) / hashTime, Median(before.peaks) / size);
      std::printf("%s\n", line);
    }
  }
  std::printf("load average after: %s\n", loadAverage().c_str());
  printProcessorSpeeds("after");

  if (const char* wanted = std::getenv("KESU_BENCH_WASM_VALIDATE"); wanted != nullptr && *wanted == '1') {
    const ChildRun validate = runChild({"wasm-validate", "--enable-threads", "--disable-simd", "big.wasm"}, root, home);
    std::printf("wasm-validate: status %d, %.3f s, peak RSS %.1f MB\n", validate.status, validate.seconds,
                validate.peakKiB / 1024.0);
  }
  std::error_code ignored;
  if (!std::getenv("KESU_BENCH_KEEP"))
    fs::remove_all(root, ignored);
  else
    std::printf("kept %s\n", root.c_str());
  return status;
}
