// How long a TAB on a device argument takes: `kesu __complete show device ""`
// against the fake hub with a fleet of devices, answered from a fresh fleet
// cache (cached) and with the cache removed before each run (uncached),
// beside the yardstick of a completion that needs neither hub nor cache (the
// command names after `kesu sh`). A word typed so far (the first 34
// characters of an identifier, a hundred devices) is a case of its own. The
// answer is read through a pipe, as a shell reads it. Medians and spreads of
// several rounds (the cached cases before the uncached); the ratios say what the fleet costs over the program's own
// start (goal: cached at most 2 times the yardstick). A last case ages the
// cache past its freshness and has the hub answer too late: the TAB must
// still answer, from the stale entry, within the one-second bound.
//
// With KESU_BENCH_BASELINE=/path/to/kesu that program runs each case too,
// alternating with the built one on the same cache (each reads the entries
// the other wrote), and its answers must be the same bytes. Both programs run
// from copies in a temporary folder, each with its network module.
//
//   make bench && ./build/bench/completion_bench [devices] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "support/fake_hub.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesu::test;

std::string deviceId(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "1f0c8a52-0000-4000-8000-%012d", i);
  return id;
}

std::string fleetPage(int devices) {
  std::string page = R"({"totalCount":)" + std::to_string(devices) + R"(,"devices":[)";
  for (int i = 0; i < devices; ++i) {
    page += std::string(i ? "," : "") + R"({"DeviceUUID":")" + deviceId(i) + R"(","DeviceName":"pump-)" +
            std::to_string(i) + R"(","cpu":"cortex-m4","target":"thumbv7em","tenantId":"t"})";
  }
  return page + "]}";
}

// A copy of `program` and of the network module beside it (lib/kesu/) in
// `folder`: each program is measured from a copy, since the linker's own
// output starts some tenths of a millisecond slower from the page cache than
// a copy of it does, and the baseline is a copy.
fs::path copyOf(const fs::path& program, const fs::path& folder) {
  const fs::path module = fs::path("lib") / "kesu" / "kesu-net.so";
  fs::create_directories(folder / module.parent_path());
  fs::copy_file(program, folder / "kesu", fs::copy_options::overwrite_existing);
  fs::copy_file(program.parent_path() / module, folder / module, fs::copy_options::overwrite_existing);
  return folder / "kesu";
}

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct Case {
  const char* label;
  std::vector<std::string> words;  // after the program name
  bool dropCache = false;
};

struct Figures {
  std::vector<double> ms;
  std::string answer;  // the last one
  bool same = true;    // every run answered the same bytes
};

void printFigures(const char* program, const Case& c, const Figures& f, double yardstick) {
  const auto [low, high] = std::minmax_element(f.ms.begin(), f.ms.end());
  const double median = kesu::bench::Median(f.ms);
  std::printf("  %-9s %-30s %8.2f ms  (%.2f to %.2f)  ratio %5.2f  %6zu lines\n", program, c.label, median, *low, *high,
              median / yardstick, lineCount(f.answer));
}

}  // namespace

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::stoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 15;
  std::vector<std::pair<const char*, fs::path>> programs = {{"kesu", kesu::bench::DefaultKesu()}};
  if (const char* baseline = std::getenv("KESU_BENCH_BASELINE"); baseline != nullptr && *baseline != '\0') {
    programs.emplace_back("baseline", fs::absolute(baseline));
  }

  FakeHub hub;
  const std::string page = fleetPage(devices);
  // The first page holds the fleet; the next is empty, as a paging hub answers.
  hub.On("GET", "/api/devices", [&page](const RecordedRequest& request) {
    return Reply{200, request.Query().rfind("index=1&", 0) == 0 ? page : "[]"};
  });
  TempHome home;
  for (auto& [name, program] : programs) program = copyOf(program, home.Path() / "programs" / name);
  LoggedInProfile profile;
  profile.serverUrl = hub.Url();
  home.WriteLoggedIn(profile);
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SSL_CERT_FILE=" + hub.CaFile().string()};

  auto run = [&](const fs::path& program, const Case& c, Figures& figures) {
    if (c.dropCache) fs::remove_all(home.Path() / ".cache");
    std::vector<std::string> args = {program.string()};
    args.insert(args.end(), c.words.begin(), c.words.end());
    std::string answer;
    const auto child =
        kesu::bench::RunChild(args, home.Path(), home.Path(),
                              {.environment = env, .captured = &answer, .quiet = true, .peakFromTime = false});
    if (child.status != 0) answer = "status " + std::to_string(child.status) + "\n";
    figures.ms.push_back(child.seconds * 1e3);
    if (figures.ms.size() > 1 && answer != figures.answer) figures.same = false;
    figures.answer = std::move(answer);
  };

  const std::string typed = deviceId(0).substr(0, 34);
  const std::vector<Case> cases = {
      {"yardstick (__complete sh)", {"__complete", "sh"}},
      {"device, cached", {"__complete", "show", "device", ""}},
      {"device, cached, word typed", {"__complete", "show", "device", typed}},
      {"device, uncached", {"__complete", "show", "device", ""}, true},
  };
  // figures[program][case]. The cases that read the cache run first, on the
  // entry the last program wrote (the baseline's, when there is one); the
  // programs take turns at going first.
  std::vector<std::vector<Figures>> figures(programs.size(), std::vector<Figures>(cases.size()));
  Figures fill;
  run(programs.back().second, cases.back(), fill);
  for (const bool dropping : {false, true}) {
    for (int round = 0; round < rounds; ++round) {
      for (size_t c = 0; c < cases.size(); ++c) {
        if (cases[c].dropCache != dropping) continue;
        for (size_t i = 0; i < programs.size(); ++i) {
          const size_t p = round % 2 == 0 ? i : programs.size() - 1 - i;
          run(programs[p].second, cases[c], figures[p][c]);
        }
      }
    }
  }

  // Stale entry, hub slower than the bound.
  std::vector<Figures> stale(programs.size());
  hub.On("GET", "/api/devices", Reply{200, "[]", {}, std::chrono::milliseconds(3000)});
  const Case staleCase{"stale cache, hub slower than 1 s", {"__complete", "show", "device", ""}};
  for (int i = 0; i < std::max(1, rounds / 5); ++i) {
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
    for (size_t p = 0; p < programs.size(); ++p) run(programs[p].second, staleCase, stale[p]);
  }

  std::printf("fleet of %d devices, %d rounds; median, spread and ratio to the same program's yardstick\n", devices,
              rounds);
  bool ok = true;
  for (size_t p = 0; p < programs.size(); ++p) {
    const double yardstick = kesu::bench::Median(figures[p][0].ms);
    for (size_t c = 0; c < cases.size(); ++c) {
      printFigures(programs[p].first, cases[c], figures[p][c], yardstick);
      ok = ok && figures[p][c].same && figures[p][c].answer == figures[0][c].answer;
    }
  }
  for (size_t p = 0; p < programs.size(); ++p) {
    if (stale[p].ms.empty()) continue;
    printFigures(programs[p].first, staleCase, stale[p], kesu::bench::Median(figures[p][0].ms));
    ok = ok && stale[p].answer == figures[0][1].answer;
  }
  std::printf("  (stale: the hub is given 1000 ms; the rest is the program's start and answer)\n");
  const size_t offered = lineCount(figures[0][1].answer);
  ok = ok && offered == static_cast<size_t>(devices) + 1 && !stale[0].ms.empty() &&
       lineCount(figures[0][2].answer) == static_cast<size_t>(std::min(devices, 100)) + 1;
  kesu::bench::PrintMachine();
  for (size_t p = 0; p < programs.size(); ++p) {
    std::printf("%s: device completion from a fresh cache / yardstick: %.2f (goal at most 2)\n", programs[p].first,
                kesu::bench::Median(figures[p][1].ms) / kesu::bench::Median(figures[p][0].ms));
  }
  if (!ok) std::printf("the answers differ between runs or programs, or hold too few lines\n");
  return ok ? 0 : 1;
}
