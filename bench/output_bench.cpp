// Printing a page of 10,000 devices as a table, beside the default output.
//
// First in memory: the table (and the other formats) of the page against
// the re-indented text the commands print by default, best of several
// rounds each. Then end to end: `kesu list devices -o table` against
// `kesu list devices` on the same page from a local HTTPS hub, run in
// turn (each round starting with another), output to /dev/null; the
// machine is shared, so the medians and their ratio are what to read.
//
//   make bench && ./build/bench/output_bench [devices] [path to kesu] [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "cli/output/jq_filter.hpp"
#include "cli/output/output.hpp"
#include "cmd/shared/record_output.hpp"
#include "hub/reindent.hpp"

#ifdef KESU_BENCH_HUB
#include "support/fake_hub.hpp"
#include "support/temp_home.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A page as the hub sends it: compact, the records in a member of the page.
std::string devicePage(size_t devices) {
  // The page claims a pageSize equal to its device count, and total repeats that count at the end,
  // so the answer describes itself as complete. Zero devices still gives valid JSON with an empty
  // array.
  std::string json = "{\"index\":1,\"pageSize\":" + std::to_string(devices) + ",\"devices\":[";
  for (size_t i = 0; i < devices; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) json += ',';
    // Pads the number to the eight digits of a UUID's first group: 42 has two digits, so six zeros
    // go before it, giving 00000042. The min keeps the unsigned subtraction from wrapping for
    // numbers longer than eight digits, which go in unpadded.
    json += "{\"DeviceUUID\":\"" + std::string(8 - std::min<size_t>(8, n.size()), '0') + n +
            "-1234-1234-1234-123456789012\",\"DeviceName\":\"pump-" + n +
            "\",\"tenantId\":\"7f7f7f7f-8e8e-9d9d-acac-bbbbbbbbbbbb\",\"tenantName\":\"plant \\\"north\\\"\","
            "\"serialNumber\":\"SN" +
            n + "\",\"cpu\":\"" + (i % 3 == 0 ? "esp32" : "nrf52840") + "\",\"target\":\"" +
            (i % 3 == 0 ? "xtensa" : "thumbv7em") +
            "\",\"organizationName\":\"caf\\u00e9\",\"organizationId\":\"0a0a0a0a-1b1b-2c2c-3d3d-4e4e4e4e4e4e\","
            "\"enabled\":true,\"properties\":{\"site\":{\"floor\":" +
            n + "}}}";
  }
  return json + "],\"total\":" + std::to_string(devices) + "}";
}

// Counts what is written and drops it.
class NullBuffer : public std::streambuf {
 public:
  size_t written = 0;

 protected:
  // Returning n reports the whole piece as taken; a smaller count would make the stream set badbit
  // and the printers see a failed output.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    written += static_cast<size_t>(n);
    return n;
  }
  // No put area is set, so a character written singly lands here instead of in a buffer and is
  // counted as one byte. Returning it, rather than eof, signals success.
  int overflow(int c) override {
    ++written;
    return c;
  }
};

kesu::cli::RecordOutput outputOf(std::string_view format, std::string_view jq = "") {
  kesu::cli::RecordOutput output{.format = kesu::cli::ParseOutputFormat(format).value(),
                                 .kind = kesu::cmd::shared::DeviceRecords(),
                                 .listing = true};
  // The filter is compiled here, before timing starts, so the --jq row measures running the filter
  // and not compiling it. An empty jq leaves the output without one.
  if (!jq.empty()) output.jq = kesu::cli::JqFilter::Compile(jq).value();
  return output;
}

void inMemory(const std::string& page, size_t devices) {
  constexpr int kRounds = 5;
  auto best = [&](const std::function<bool(std::ostream&)>& print) {
    // Starts above any plausible time, so the first round always replaces it. The minimum is kept
    // because other load on the machine can only make a round slower.
    double fastest = 1e9;
    size_t written = 0;
    for (int round = 0; round < kRounds; ++round) {
      // A new sink for each round keeps the byte count that of a single printing, not the sum of
      // the rounds.
      NullBuffer sink;
      std::ostream out(&sink);
      const auto start = Clock::now();
      // A print that fails may stop early and look fast, so it ends the whole bench instead of
      // entering the figures.
      if (!print(out)) std::exit(1);
      fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
      written = sink.written;
    }
    return std::pair{fastest, written};
  };
  std::printf("a page of %zu devices (%.2f MB) printed in memory, best of %d:\n", devices,
              static_cast<double>(page.size()) / 1e6, kRounds);
  std::printf("  %-34s %10s %12s %8s\n", "output", "ms", "bytes out", "ratio");
  // The default output is measured first because each later row divides by its time: 50 ms against
  // a yardstick of 20 ms prints a ratio of 2.50.
  const auto [yardstick, yardstickBytes] =
      best([&](std::ostream& out) { return kesu::hub::PrintJson(out, page).has_value(); });
  std::printf("  %-34s %10.2f %12zu %8.2f\n", "json (default, re-indented)", yardstick * 1e3, yardstickBytes, 1.0);
  const std::vector<std::pair<std::string, kesu::cli::RecordOutput>> formats = {
      {"-o table", outputOf("table")},
      {"-o wide", outputOf("wide")},
      {"-o name", outputOf("name")},
      {"-o jsonl", outputOf("jsonl")},
      {"-o custom-columns=N:.DeviceName", outputOf("custom-columns=N:.DeviceName")},
      {"--jq .devices[].DeviceUUID", outputOf("json", ".devices[].DeviceUUID")},
  };
  for (const auto& [label, output] : formats) {
    const auto [seconds, bytes] = best([&](std::ostream& out) {
      // Validation is repeated inside the timed part, so its cost belongs to each format's row.
      // The && also keeps PrintRecords from running on a page that did not validate.
      return kesu::hub::ValidateJson(page).has_value() && kesu::cli::PrintRecords(out, page, output).has_value();
    });
    std::printf("  %-34s %10.2f %12zu %8.2f\n", label.c_str(), seconds * 1e3, bytes, seconds / yardstick);
  }
}

#ifdef KESU_BENCH_HUB
// Seconds the program took, output to /dev/null; negative when it failed.
double runKesu(const fs::path& kesu, std::vector<std::string> args, const std::vector<std::string>& env) {
  // The program name must go in before the pointers below are collected, since inserting moves the
  // strings and may reallocate the vector.
  args.insert(args.begin(), kesu.string());
  std::vector<char*> argv, envp;
  // These pointers borrow from args and env, which both outlive the spawn. posix_spawn finds the
  // end of each array by the null pointer appended below.
  for (auto& a : args) argv.push_back(a.data());
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Applies to the child only: its standard output goes to /dev/null, while standard error stays
  // inherited, so its error messages still show.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  // Unlike posix_spawnp, this does not search PATH, so the program must come as a path. Failure
  // comes back as the return value, not through errno.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A child killed by a signal did not exit normally and so counts as failed, like one with a
  // nonzero status. The steady clock never runs backwards, so -1 cannot be mistaken for a time.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

int endToEnd(std::string page, size_t devices, const fs::path& kesu, int rounds) {
  // A missing program only skips this half: the result is 0, as the in-memory figures are already
  // printed.
  if (!fs::exists(kesu)) {
    std::printf("kesu (%s) not found: no end-to-end comparison\n", kesu.c_str());
    return 0;
  }
  kesu::test::FakeHub hub;
  hub.On("GET", "/api/devices", kesu::test::Reply{200, std::move(page)});
  kesu::test::TempHome home;
  kesu::test::LoggedInProfile profile;
  profile.serverUrl = hub.Url();
  profile.authDomain = hub.Host();
  home.WriteLoggedIn(profile);
  // This is the child's whole environment, not an addition to the caller's. HOME leads it to the
  // profile written above, and SSL_CERT_FILE names the certificate file for the local hub.
  const std::vector<std::string> env = {"HOME=" + home.Path().string(), "SSL_CERT_FILE=" + hub.CaFile().string(),
                                        "PATH=/usr/bin:/bin"};
  const std::string pageSize = std::to_string(devices);
  // The default output must stay first: times[0] is the yardstick for the ratios below.
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"kesu list devices", {"list", "devices", "-p", pageSize}},
      {"kesu list devices -o table", {"list", "devices", "-p", pageSize, "-o", "table"}},
      {"kesu list devices -o name", {"list", "devices", "-p", pageSize, "-o", "name"}},
  };
  std::printf("\nend to end over HTTPS from a local hub, %zu devices, output to /dev/null, %d rounds:\n", devices,
              rounds);
  std::vector<std::vector<double>> times(runs.size());
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with another run, so no run always follows the same one.
    for (size_t step = 0; step < runs.size(); ++step) {
      // With three runs, round 0 goes 0, 1, 2, round 1 goes 1, 2, 0 and round 2 goes 2, 0, 1;
      // round 3 begins again like round 0. Results are stored under i, so the order run does not
      // affect which series they join.
      const size_t i = (step + static_cast<size_t>(round)) % runs.size();
      const double seconds = runKesu(kesu, runs[i].second, env);
      if (seconds < 0) {
        std::printf("%s failed\n", runs[i].first.c_str());
        return 1;
      }
      times[i].push_back(seconds);
    }
  }
  const double yardstick = kesu::bench::Median(times[0]);
  for (size_t i = 0; i < runs.size(); ++i) {
    std::printf("  %-30s median %8.1f ms   ratio %5.2f\n", runs[i].first.c_str(), kesu::bench::Median(times[i]) * 1e3,
                kesu::bench::Median(times[i]) / yardstick);
  }
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const size_t devices = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  // The local variable does not hide the namespace in its own initializer, since a name before ::
  // is looked up only among namespaces and types.
  const fs::path kesu = argc > 2 ? fs::absolute(argv[2]) : kesu::bench::DefaultKesu();
  // Zero, a negative number or text that is no number becomes one round, so each series has a
  // value for its median.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
  std::string page = devicePage(devices);
  // Has to come before endToEnd, which takes the page over by move.
  inMemory(page, devices);
#ifdef KESU_BENCH_HUB
  return endToEnd(std::move(page), devices, kesu, rounds);
#else
  (void)kesu;
  (void)rounds;
  std::printf("built without the test support library: no end-to-end comparison\n");
  return 0;
#endif
}
