// Printing a large JSON answer.
//
// First, the re-indenter alone on a generated answer of device-list-like
// objects (strings, escapes, numbers, nesting): its throughput in memory.
//
// Then, end to end, `kesu show device` printing a 100 MB answer over HTTPS
// from a local hub, beside `curl -o /dev/null` fetching the same answer from
// the same hub (receiving it and nothing more: the floor for any client).
// The two run alternately, several rounds, output to /dev/null, each once
// the hub has finished with the one before; the machine is shared, so the
// medians and their ratio are what to read. The program's
// peak resident memory is given against the answer's size.
//
// With KESU_BENCH_BASELINE=path, that other kesu (an earlier build) runs in
// each round as well, so that before and after are measured side by side.
//
//   make bench && ./build/bench/reindent_bench [megabytes] [path to kesu] [rounds]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "hub/reindent.hpp"

#ifdef KESU_BENCH_HUB
#include "support/fake_hub.hpp"
#include "support/temp_home.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Whole objects are added until the target is reached, so the result runs over by less than one
// object plus the closing text. A target of 0 gives an empty device list, which is still valid
// JSON.
std::string generate(size_t targetBytes) {
  std::string json = "{\"index\":0,\"pageSize\":100,\"devices\":[";
  for (size_t i = 0; json.size() < targetBytes; ++i) {
    if (i > 0) json += ',';
    const std::string n = std::to_string(i);
    json += "{\"DeviceUUID\":\"" + n + "-1234-1234-1234-123456789012\",\"DeviceName\":\"pump \\\"" + n +
            "\\\" caf\\u00e9\",\"enabled\":true,\"aotEnabled\":false,\"xip\":null,\"temperature\":-" + n +
            ".5e-3,\"tags\":[\"a\",\"b\",[],{}],\"properties\":{\"site\":{\"floor\":" + n +
            ",\"rooms\":[1,2,3]}},\"description\":\"Lorem ipsum dolor sit amet, consectetur adipiscing elit\"}";
  }
  json += "]}\n";
  return json;
}

void inMemory(const std::string& json) {
  constexpr int kRounds = 5;
  const double inputMb = static_cast<double>(json.size()) / 1e6;
  auto timed = [&](const char* label, auto&& run) {
    double fastest = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = Clock::now();
      if (!run()) std::exit(1);
      fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("  %-28s %8.0f MB/s\n", label, inputMb / fastest);
  };
  struct Discard : std::streambuf {
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int overflow(int c) override { return c; }
  } discard;
  std::ostream nowhere(&discard);
  kesu::bench::PrintMachine();
  std::printf("re-indenter in memory, %.1f MB in, best of %d (target at least 1000 MB/s):\n", inputMb, kRounds);
  timed("Reindent", [&] { return kesu::hub::Reindent(json).has_value(); });
  timed("ValidateJson", [&] { return kesu::hub::ValidateJson(json).has_value(); });
  // Into a buffer it reuses: the re-indenter's own speed, without the page
  // faults of fresh memory for the text (which, on a virtual machine, can
  // cost as much as the scan).
  timed("ReindentTo, dropped", [&] { return kesu::hub::ReindentTo(json, nowhere).has_value(); });
  timed("ReindentStream, 16 KB pieces", [&] {
    kesu::hub::ReindentStream stream;
    for (size_t at = 0; at < json.size(); at += 16384) stream.Feed(std::string_view(json).substr(at, 16384));
    return stream.Finish().has_value();
  });
  // What `show device` does with an answer: fed in the pieces the transport
  // hands over, then written out (here to a stream that drops it).
  timed("ReindentStream + WriteTo", [&] {
    kesu::hub::ReindentStream stream;
    for (size_t at = 0; at < json.size(); at += 262144) stream.Feed(std::string_view(json).substr(at, 262144));
    if (!stream.Finish()) return false;
    stream.WriteTo(nowhere);
    return true;
  });
  // Writing out alone (after the answer is complete, nothing else overlaps it).
  kesu::hub::ReindentStream kept;
  kept.Feed(json);
  if (!kept.Finish()) std::exit(1);
  timed("WriteTo alone", [&] {
    kept.WriteTo(nowhere);
    return true;
  });
}

#ifdef KESU_BENCH_HUB
// A run of a program to its end, with its processor time (user and system,
// its own children included): the growth of what this process's reaped
// children used, as the bench runs one child at a time.
struct Run {
  kesu::bench::ChildRun child;
  double cpuSeconds = 0;
};

double childrenCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Run runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const double before = childrenCpuSeconds();
  Run run{kesu::bench::RunChild(argv, {}, {}, {.environment = env}), 0};
  run.cpuSeconds = childrenCpuSeconds() - before;
  return run;
}

// An empty path means no curl was found, and endToEnd then skips the comparison.
fs::path findCurl() {
  for (const char* candidate : {"/usr/bin/curl", "/bin/curl", "/usr/local/bin/curl"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// One program's runs: times and peaks in the order run.
struct Series {
  std::string label;
  fs::path program;
  std::vector<double> seconds, cpuSeconds, peaksMb;

  void Add(const Run& run) {
    seconds.push_back(run.child.seconds);
    cpuSeconds.push_back(run.cpuSeconds);
    peaksMb.push_back(run.child.peakKiB / 1024.0);
  }
  double Median() const { return kesu::bench::Median(seconds); }
  void PrintSpread() const {
    std::printf("  %-28s median %.3f s, spread %.3f to %.3f s, processor time %.3f s, peak %.1f MB\n", label.c_str(),
                Median(), *std::min_element(seconds.begin(), seconds.end()),
                *std::max_element(seconds.begin(), seconds.end()), kesu::bench::Median(cpuSeconds),
                kesu::bench::Median(peaksMb));
  }
};

int endToEnd(std::string json, const fs::path& kesu, const fs::path& baseline, int rounds) {
  const fs::path curl = findCurl();
  if (curl.empty() || !fs::exists(kesu)) {
    std::printf("curl or kesu (%s) not found: no end-to-end comparison\n", kesu.c_str());
    return 0;
  }
  const double size = static_cast<double>(json.size()) / (1 << 20);
  kesu::test::FakeHub hub;
  hub.On("GET", "/api/devices/big", kesu::test::Reply{200, std::move(json)});
  kesu::test::TempHome home;
  kesu::test::LoggedInProfile profile;
  profile.serverUrl = hub.Url();
  profile.authDomain = hub.Host();
  home.WriteLoggedIn(profile);
  const std::vector<std::string> env = {"HOME=" + home.Path().string(), "SSL_CERT_FILE=" + hub.CaFile().string(),
                                        "PATH=/usr/bin:/bin"};
  const std::string url = hub.Url() + "/api/devices/big";

  // curl first in each round, then the program, then the baseline program.
  std::vector<Series> series = {{"curl -o /dev/null", curl, {}, {}}, {"kesu show device", kesu, {}, {}}};
  if (!baseline.empty()) series.push_back({"baseline kesu show device", baseline, {}, {}});
  std::printf("\n`kesu show device` of a %.1f MB answer over HTTPS, output to /dev/null, %d rounds:\n", size, rounds);
  if (!baseline.empty()) std::printf("baseline: %s\n", baseline.c_str());
  std::printf("%-32s %10s %12s %16s\n", "round", "seconds", "MB/s", "peak RSS (MB)");
  for (int round = 1; round <= rounds; ++round) {
    for (Series& one : series) {
      // Each run starts with the hub at rest: the hub gives back the memory
      // of a large reply only after sending it, which would otherwise
      // overlap the start of the next run, whichever program that is.
      if (!hub.WaitUntilIdle(std::chrono::seconds(10))) {
        std::printf("the hub did not come to rest\n");
        return 1;
      }
      const Run run =
          one.program == curl
              ? runChild({curl.string(), "-s", "-S", "-f", "-o", "/dev/null", "--cacert", hub.CaFile().string(), url},
                         env)
              : runChild({one.program.string(), "show", "device", "big"}, env);
      if (run.child.status != 0) {
        std::printf("%s: status %d\n", one.label.c_str(), run.child.status);
        return 1;
      }
      one.Add(run);
      std::printf("%-32s %10.3f %12.1f %16.1f\n", (one.label + " #" + std::to_string(round)).c_str(), run.child.seconds,
                  size / run.child.seconds, run.child.peakKiB / 1024.0);
    }
  }
  for (const Series& one : series) one.PrintSpread();
  kesu::bench::PrintMachine();
  const double fetched = series[0].Median();
  std::printf("ratio kesu show device / curl: %.2f (target at most 1.5)\n", series[1].Median() / fetched);
  if (series.size() > 2) std::printf("ratio baseline / curl: %.2f\n", series[2].Median() / fetched);
  std::printf("peak memory / answer size: %.2f (target at most 1.5)\n", kesu::bench::Median(series[1].peaksMb) / size);
  if (series.size() > 2) {
    std::printf("baseline peak memory / answer size: %.2f\n", kesu::bench::Median(series[2].peaksMb) / size);
  }
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const fs::path kesu = argc > 2 ? fs::absolute(argv[2]) : kesu::bench::DefaultKesu();
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const char* baselineVariable = std::getenv("KESU_BENCH_BASELINE");
  const fs::path baseline = baselineVariable && *baselineVariable ? fs::absolute(baselineVariable) : fs::path();
  if (!baseline.empty() && !fs::exists(baseline)) {
    std::fprintf(stderr, "baseline program %s not found\n", baseline.c_str());
    return 2;
  }
  std::string json = generate(megabytes * 1000 * 1000);
  if (const char* skip = std::getenv("KESU_BENCH_SKIP_MEMORY"); skip == nullptr || *skip != '1') inMemory(json);
#ifdef KESU_BENCH_HUB
  return endToEnd(std::move(json), kesu, baseline, rounds);
#else
  (void)kesu;
  (void)baseline;
  (void)rounds;
  std::printf("built without the test support library: no end-to-end comparison\n");
  return 0;
#endif
}
