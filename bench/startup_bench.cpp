// Start-up time of the program against a C hello-world run side by side:
// `kesu version`, `kesu __complete show ""` (what a TAB in the shell runs) and
// `kesu status` (offline, on a logged-in profile of its own home) alternate
// with the hello-world, each run timed from spawn to exit, and the medians and
// their ratios are printed. Target: a ratio of at most 1.5.
//
//   make bench && ./build/bench/startup_bench [rounds] [path to kesu]
//
// By default the built program is measured as `make install` and the package
// install it: stripped of its symbols and debugging sections (a copy made with
// `strip` in a temporary folder; the build tree's own, unstripped program when
// `strip` is missing). The second argument measures a given program instead.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"

extern char** environ;

namespace {

struct Subject {
  const char* label;
  std::vector<std::string> argv;
  std::vector<double> micros;
  std::string home;  // HOME of the runs; empty: the bench's own environment
};

// One run with standard output and error sent to /dev/null; microseconds from
// spawn to the end of waitpid.
double runOnce(const std::vector<std::string>& argv, const std::string& home = "") {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string homeVar = "HOME=" + home;
  std::vector<char*> env;
  for (char** var = environ; *var != nullptr; ++var) {
    if (home.empty() || std::string_view(*var).substr(0, 5) != "HOME=") env.push_back(*var);
  }
  if (!home.empty()) env.push_back(const_cast<char*>(homeVar.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s did not exit with status 0\n", args[0]);
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

// A stripped copy of the built program, or the program itself when that fails.
std::string installedForm(std::filesystem::path& folder) {
  char templ[] = "/tmp/kesu-startup-XXXXXX";
  if (!::mkdtemp(templ)) return KESU_BINARY;
  folder = templ;
  const std::string copy = (folder / "kesu").string();
  const std::string command = "strip -o '" + copy + "' '" KESU_BINARY "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return KESU_BINARY;
  return copy;
}

// A home whose configuration holds a login valid until 2100, for `kesu status`.
std::string loggedInHome(std::filesystem::path& folder) {
  char templ[] = "/tmp/kesu-status-home-XXXXXX";
  if (!::mkdtemp(templ)) return "";
  folder = templ;
  std::FILE* file = std::fopen((folder / ".kesu-cli.yaml").c_str(), "w");
  if (file == nullptr) return "";
  std::fputs(
      "environment: production\nproduction:\n  serverurl: https://hub.example.com\n"
      "  accesstoken: a-token-for-the-bench\n  accesstokenexpiry: 4102444800\n"
      "  idtoken: an-identity-token\n  idtokenexpiry: 4102444800\n  accountid: a1\n  accountname: Acme\n"
      "  tenantid: t1\n  tenantname: Plant\n  scope: tenant\n  accesslevel: Admin\n",
      file);
  std::fclose(file);
  return folder.string();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  std::filesystem::path folder;
  const std::string kesu = argc > 2 ? argv[2] : installedForm(folder);
  std::filesystem::path homeFolder;
  const std::string home = loggedInHome(homeFolder);
  std::vector<Subject> subjects = {
      {"hello (C)", {KESU_HELLO_BINARY}, {}},
      {"kesu version", {kesu, "version"}, {}},
      {"kesu __complete show \"\"", {kesu, "__complete", "show", ""}, {}},
      {"kesu status", {kesu, "status"}, {}, home},
  };
  for (auto& subject : subjects) runOnce(subject.argv, subject.home);  // warm the page cache
  for (int round = 0; round < rounds; ++round) {
    for (auto& subject : subjects) subject.micros.push_back(runOnce(subject.argv, subject.home));
  }
  const double yardstick = median(subjects[0].micros);
  if (!folder.empty()) std::filesystem::remove_all(folder);
  if (!homeFolder.empty()) std::filesystem::remove_all(homeFolder);
  std::printf("%d rounds, median wall time from spawn to exit of %s%s\n", rounds,
              folder.empty() ? "" : "a stripped copy of ", folder.empty() ? kesu.c_str() : KESU_BINARY);
  for (const auto& subject : subjects) {
    const double m = median(subject.micros);
    std::printf("  %-28s %8.0f us   ratio %.2f\n", subject.label, m, m / yardstick);
  }
  kesu::bench::PrintMachine();
  return 0;
}
