// A fleet rollout against a local hub that answers each POST after 20 ms,
// side by side with the ways a user would do it without one: `xargs -P 16`
// running one curl per device, and a shell loop of `kesu run -d`. Then the
// peak memory of a rollout to 100,000 devices read from the tenant's listing.
//
//   make bench && ./build/bench/rollout_bench [devices] [loop devices] [large fleet]
//
// The loop is timed on its own count of devices (default: all) and scaled to
// the fleet, since it takes a process and a TLS handshake per device.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_hub.hpp"
#include "support/temp_home.hpp"

// Times three ways of deploying one container to many devices, then one large rollout for its
// memory. Each case starts its own fake hub, has hubFor write a logged-in profile for it into the
// shared temporary home, and runs a command line through runShell. The exit status and the number
// of POSTs the hub recorded must both match before a result counts; otherwise the program stops
// with status 1. Figures are printed only after all four cases succeed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kesu::test;
using namespace std::chrono_literals;

// Must not contain `{}`: the xargs command replaces that text with a device id wherever it appears
// in curl's arguments, the body included.
constexpr const char* kBody = R"({"containers":[{"name":"c1","image_ref":"img:latest"}]})";

// The defaults describe a run that never started; status stays -1, which the checks in main treat
// as a failure.
struct Outcome {
  double seconds = 0;
  double peakMb = 0;
  int status = -1;
};

// Runs `/bin/sh -c script` with `env` added; its time, peak memory and status.
Outcome runShell(const std::string& script, const std::vector<std::string>& env) {
  std::vector<std::string> texts;
  for (char** e = environ; *e != nullptr; ++e) texts.emplace_back(*e);
  texts.insert(texts.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // Pointers are taken only once `texts` is complete, because growing the vector would move its
  // strings and leave them dangling.
  for (auto& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/sh", dashC = "-c", command = script;
  char* argv[] = {shell.data(), dashC.data(), command.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()) != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Linux gives ru_maxrss in kilobytes, so 204800 becomes 200 MB. It is the peak of the largest
  // single process among the shell and the children it waited for, not their sum.
  outcome.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Single quotes keep the shell from expanding anything, so the double quotes in kBody pass
// unchanged. `text` must not hold a single quote, which would end the quoting.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Zero-pads the index to twelve digits, so 42 ends in 000000000042. The modulo keeps the id at 36
// characters, and ids stay distinct for indexes below 10^12.
std::string deviceId(size_t i) {
  char id[64];
  std::snprintf(id, sizeof id, "1f0c8a52-0000-4000-8000-%012zu", i % 1'000'000'000'000);
  return id;
}

// Counts POSTs alone, so the GETs that page through the device listing do not add to the number
// compared with the fleet size.
size_t posts(const FakeHub& hub) {
  size_t n = 0;
  for (const auto& request : hub.Requests()) n += request.method == "POST" ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t devices = argc > 1 ? std::stoul(argv[1]) : 1000;
  const size_t loopDevices = argc > 2 ? std::stoul(argv[2]) : devices;
  const size_t bigFleet = argc > 3 ? std::stoul(argv[3]) : 100'000;
  const std::string kesu = KESU_BINARY;

  TempHome home;
  const fs::path ids = home.Path() / "ids.txt";
  {
    std::ofstream out(ids);
    for (size_t i = 0; i < devices; ++i) out << deviceId(i) << '\n';
  }
  const fs::path loopIds = home.Path() / "loop-ids.txt";
  {
    std::ofstream out(loopIds);
    for (size_t i = 0; i < loopDevices; ++i) out << deviceId(i) << '\n';
  }

  // Call it for each new hub before the run, since kesu takes the server address from the profile
  // in `home`.
  auto hubFor = [&home](FakeHub& hub, std::chrono::milliseconds delay) {
    hub.KeepConnectionsOpen();
    hub.On("POST", "/api/devices/*", Reply{201, "", {}, delay});
    LoggedInProfile profile;
    profile.serverUrl = hub.Url();
    profile.authDomain = hub.Host();
    home.WriteLoggedIn(profile);
  };
  std::vector<std::string> env;

  // The rollout.
  Outcome rollout;
  {
    FakeHub hub;
    hubFor(hub, 20ms);
    env = {"HOME=" + home.Path().string(), "SSL_CERT_FILE=" + hub.CaFile().string()};
    rollout = runShell(quoted(kesu) + " rollout start --devices " + quoted(ids.string()) +
                           " --canary 0 --parallel 16 --yes c1 img >/dev/null",
                       env);
    // Exit status 0 alone would not show that the whole fleet was handled; a different POST count
    // means the time measured another amount of work.
    if (rollout.status != 0 || posts(hub) != devices) {
      std::fprintf(stderr, "rollout failed: status %d, %zu posts\n", rollout.status, posts(hub));
      return 1;
    }
  }
  // xargs -P 16 and one curl per device.
  Outcome xargs;
  {
    FakeHub hub;
    hubFor(hub, 20ms);
    env = {"HOME=" + home.Path().string(), "SSL_CERT_FILE=" + hub.CaFile().string()};
    // `-I{}` starts one curl per input line with the id put into the URL. xargs exits nonzero if a
    // curl does, for example when it cannot connect.
    xargs =
        runShell("xargs -P 16 -I{} curl -s -o /dev/null --cacert " + quoted(hub.CaFile().string()) +
                     " -X POST -H 'Authorization: Bearer test-access-token' -H 'Content-Type: application/json'"
                     " --data-binary " +
                     quoted(kBody) + " " + quoted(hub.Url()) + "/api/devices/{}/containers < " + quoted(ids.string()),
                 env);
    if (xargs.status != 0 || posts(hub) != devices) {
      std::fprintf(stderr, "xargs+curl failed: status %d, %zu posts\n", xargs.status, posts(hub));
      return 1;
    }
  }
  // A shell loop of `kesu run -d`.
  Outcome loop;
  {
    FakeHub hub;
    hubFor(hub, 20ms);
    env = {"HOME=" + home.Path().string(), "SSL_CERT_FILE=" + hub.CaFile().string()};
    // `|| exit 1` ends the loop at the first failure; without it, a later success would hide the
    // error from the status.
    loop = runShell("while read id; do " + quoted(kesu) + " run -d \"$id\" c1 img >/dev/null || exit 1; done < " +
                        quoted(loopIds.string()),
                    env);
    if (loop.status != 0 || posts(hub) != loopDevices) {
      std::fprintf(stderr, "shell loop failed: status %d, %zu posts\n", loop.status, posts(hub));
      return 1;
    }
  }
  // Assumes each device costs the same: 50 devices in 5 s, scaled to 1000, gives 100 s.
  const double loopSeconds = loop.seconds * static_cast<double>(devices) / static_cast<double>(loopDevices);
  // 1000 devices give 1.25 s. The 0.020 and 16 repeat the hub delay and the parallelism of the
  // commands above, so change them together.
  const double ideal = static_cast<double>(devices) * 0.020 / 16;

  // 100,000 devices listed from the tenant and deployed to.
  Outcome big;
  {
    FakeHub hub;
    // No reply delay here, so the time is mostly the work of the program and the hub.
    hubFor(hub, 0ms);
    hub.On("GET", "/api/devices", [bigFleet](const RecordedRequest& request) {
      const std::string query = request.Query();
      const size_t index = std::stoul(query.substr(query.find("index=") + 6));
      std::string page = "[";
      // Pages count from 1 and hold 100 devices. With a fleet of 250, index 3 yields devices 200
      // to 249 and index 4 yields `[]`, since its start of 300 is already past the end.
      for (size_t i = (index - 1) * 100; i < std::min(index * 100, bigFleet); ++i) {
        page += std::string(page.size() > 1 ? "," : "") + R"({"DeviceUUID":")" + deviceId(i) +
                R"(","DeviceName":"pump-)" + std::to_string(i) + R"("})";
      }
      return Reply{200, page + "]"};
    });
    env = {"HOME=" + home.Path().string(), "SSL_CERT_FILE=" + hub.CaFile().string()};
    big = runShell(quoted(kesu) +
                       " rollout start --all --canary 1 --waves 10%,100% --parallel 64 --yes c1 img "
                       ">/dev/null",
                   env);
    if (big.status != 0 || posts(hub) != bigFleet) {
      std::fprintf(stderr, "rollout of %zu devices failed: status %d, %zu posts\n", bigFleet, big.status, posts(hub));
      return 1;
    }
  }

  std::printf("%zu devices, hub answering each POST after 20 ms\n", devices);
  std::printf("  rollout start --parallel 16:  %7.2f s  (peak %.1f MB)\n", rollout.seconds, rollout.peakMb);
  std::printf("  xargs -P 16 curl:             %7.2f s\n", xargs.seconds);
  std::printf("  shell loop of kesu run -d:    %7.2f s  (%zu devices timed)\n", loopSeconds, loopDevices);
  std::printf("  ideal (devices x 20 ms / 16): %7.2f s\n", ideal);
  std::printf("  %zu devices listed and deployed: %.2f s\n", bigFleet, big.seconds);
  // Below 1 means the rollout was faster than xargs; the next ratio is the other way up, so there
  // a value above 1 favours the rollout.
  std::printf("rollout / xargs+curl: %.2f\n", rollout.seconds / xargs.seconds);
  std::printf("shell loop / rollout: %.1f\n", loopSeconds / rollout.seconds);
  std::printf("rollout / ideal: %.2f\n", rollout.seconds / ideal);
  std::printf("peak memory, %zu devices: %.0f MB\n", bigFleet, big.peakMb);
  return 0;
}
