// How long a TAB on a device argument takes: `kesu __complete show device ""`
// against the fake hub with a fleet of devices, answered from the fleet cache
// (cached) and with the cache removed before each run (uncached), beside the
// yardstick of a completion that needs neither hub nor cache (the command
// names after `kesu sh`). Medians of several runs; the ratios say what the
// fleet costs over the program's own start. A last case ages the cache past
// its freshness and has the hub answer too late: the TAB must still answer,
// from the stale entry, within the one-second bound.
//
//   make bench && ./build/bench/completion_bench [devices] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake_hub.hpp"
#include "support/run.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kesu::test;

std::string fleetPage(int devices) {
  std::string page = R"({"totalCount":)" + std::to_string(devices) + R"(,"devices":[)";
  for (int i = 0; i < devices; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "1f0c8a52-0000-4000-8000-%012d", i);
    page += std::string(i ? "," : "") + R"({"DeviceUUID":")" + id + R"(","DeviceName":"pump-)" + std::to_string(i) +
            R"(","cpu":"cortex-m4","target":"thumbv7em","tenantId":"t"})";
  }
  return page + "]}";
}

double medianMs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::stoi(argv[1]) : 3000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 9;

  FakeHub hub;
  const std::string page = fleetPage(devices);
  // The first page holds the fleet; the next is empty, as a paging hub answers.
  hub.On("GET", "/api/devices", [&page](const RecordedRequest& request) {
    return Reply{200, request.Query().rfind("index=1&", 0) == 0 ? page : "[]"};
  });
  TempHome home;
  LoggedInProfile profile;
  profile.serverUrl = hub.Url();
  home.WriteLoggedIn(profile);

  auto timeRun = [&](std::vector<std::string> args, bool dropCache, size_t& lines) {
    if (dropCache) fs::remove_all(home.Path() / ".cache");
    RunOptions options;
    options.args = std::move(args);
    options.home = home.Path();
    options.env = {{"SSL_CERT_FILE", hub.CaFile().string()}};
    const auto start = Clock::now();
    RunResult result = RunKesu(options);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    lines = Lines(result.out).size();
    return ms;
  };

  std::vector<double> yardstick, uncached, cached;
  size_t offered = 0, names = 0;
  for (int i = 0; i < runs; ++i) {
    yardstick.push_back(timeRun({"__complete", "sh"}, false, names));
    uncached.push_back(timeRun({"__complete", "show", "device", ""}, true, offered));
    cached.push_back(timeRun({"__complete", "show", "device", ""}, false, offered));
  }
  // Stale entry, hub slower than the bound.
  std::vector<double> stale;
  size_t staleOffered = 0;
  hub.On("GET", "/api/devices", Reply{200, "[]", {}, std::chrono::milliseconds(3000)});
  for (int i = 0; i < std::max(1, runs / 3); ++i) {
    (void)timeRun({"__complete", "show", "device", ""}, false, offered);  // fresh entry from the cache
    fs::path entry;
    for (const auto& file : fs::recursive_directory_iterator(home.Path() / ".cache")) {
      if (file.path().filename() == "devices.json") entry = file.path();
    }
    std::string text;
    {
      std::ifstream in(entry);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t digits = text.find(',');
    if (text.rfind(R"({"fetched":)", 0) != 0 || digits == std::string::npos) break;
    std::ofstream(entry, std::ios::trunc) << R"({"fetched":1)" << text.substr(digits);
    stale.push_back(timeRun({"__complete", "show", "device", ""}, false, staleOffered));
  }

  const double base = medianMs(yardstick);
  std::printf("fleet of %d devices, %zu candidates, median of %d runs\n", devices, offered - 1, runs);
  std::printf("  yardstick (kesu __complete sh):   %8.1f ms\n", base);
  std::printf("  device completion, cached:        %8.1f ms  ratio %.2f\n", medianMs(cached), medianMs(cached) / base);
  std::printf("  device completion, uncached:      %8.1f ms  ratio %.2f\n", medianMs(uncached),
              medianMs(uncached) / base);
  if (!stale.empty()) {
    std::printf("  stale cache, hub slower than 1 s: %8.1f ms  (%zu candidates; bound 1000 ms)\n", medianMs(stale),
                staleOffered - 1);
  }
  return offered == static_cast<size_t>(devices) + 1 && staleOffered == offered ? 0 : 1;
}
