// Time and memory of building an image from a large module.
//
// Generates a valid module of about 32 MB (thousands of functions doing
// integer arithmetic, one imported timer function), then measures:
//   - buildContainerImage in this process (decode, validate, permission
//     check, hashing and writing the layout), best of three runs;
//   - `kesu build` as a separate process (when the program is found next to
//     this one, ../kesu), with its peak resident memory;
//   - `wasm-validate` of the same module, for comparison.
// Usage: build_bench [size-in-MB]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "image/build_image.hpp"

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
    bytes(body, {0x21, 0x00});  // local.set 0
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

struct ChildRun {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

ChildRun runChild(const std::vector<std::string>& argv, const fs::path& workdir, const fs::path& home) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workdir.c_str()) != 0) _exit(126);
    setenv("HOME", home.c_str(), 1);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void report(const char* what, double seconds, double megabytes, long peakKiB) {
  std::printf("%-34s %8.3f s %9.1f MB/s", what, seconds, megabytes / seconds);
  if (peakKiB > 0) std::printf("   peak RSS %7.1f MB", peakKiB / 1024.0);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  const fs::path root = fs::temp_directory_path() / ("kesu-build-bench-" + std::to_string(getpid()));
  const fs::path home = root / "home";
  fs::create_directories(home);

  std::string module = generateModule(megabytes << 20);
  std::ofstream(root / "big.wasm", std::ios::binary) << module;
  std::ofstream(root / "build.yaml") << "version: 1\nname: bench\nbinaries: [{path: big.wasm}]\n"
                                        "config: {permissions: [vrim_timers]}\n";
  const double size = static_cast<double>(module.size()) / (1 << 20);
  // The children run first: a child's peak memory starts from its parent's.
  module.clear();
  module.shrink_to_fit();
  std::printf("module: %.1f MB\n", size);

  std::error_code ignored;
  const fs::path self = fs::read_symlink("/proc/self/exe", ignored);
  const fs::path kesu = self.parent_path().parent_path() / "kesu";
  if (fs::exists(kesu)) {
    const ChildRun run = runChild({kesu.string(), "build", "-f", "build.yaml"}, root, home);
    if (run.status == 0) report("kesu build", run.seconds, size, run.peakKiB);
    else std::printf("kesu build failed with status %d\n", run.status);
  }
  const ChildRun validate = runChild({"wasm-validate", "--enable-threads", "--disable-simd", "big.wasm"}, root, home);
  if (validate.status == 0) report("wasm-validate", validate.seconds, size, validate.peakKiB);
  else std::printf("wasm-validate not run or failed (status %d)\n", validate.status);

  setenv("HOME", home.c_str(), 1);
  const fs::path saved = fs::current_path();
  fs::current_path(root);
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    std::ostringstream out;
    const auto start = Clock::now();
    auto built = kesu::image::buildContainerImage("build.yaml", {}, out);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!built) {
      std::cerr << "build failed: " << built.error().message << "\n";
      return 1;
    }
    best = std::min(best, seconds);
  }
  fs::current_path(saved);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  report("buildContainerImage (in process)", best, size, usage.ru_maxrss);

  fs::remove_all(root, ignored);
  return 0;
}
