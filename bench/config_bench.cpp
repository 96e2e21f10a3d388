// Reading a configuration file with many unknown keys, against a yardstick run
// side by side: the YAML library's own load of the same text, which is
// linear. The store's time for 8x the keys should be about 8x (not 64x), and
// its ratio to the yardstick should stay flat as the file grows.
//
//   make bench && ./build/config_bench [keys]
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.hpp"

namespace {

std::string generate(int keys) {
  std::string text = "environment: production\nproduction:\n  serverurl: https://hub.example\n";
  for (int i = 0; i < keys; ++i) text += "unknown" + std::to_string(i) + ": value " + std::to_string(i) + "\n";
  return text;
}

template <typename F>
double best(F&& run) {
  double fastest = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run();
    fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  const int base = argc > 1 ? std::atoi(argv[1]) : 4000;
  const auto home = std::filesystem::temp_directory_path() / ("kesu-config-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);

  double storeTimes[2] = {};
  for (int step = 0; step < 2; ++step) {
    const int keys = step == 0 ? base : base * 8;
    const std::string text = generate(keys);
    std::ofstream(home / ".kesu-cli.yaml") << text;
    const double store = best([] { (void)kesu::config::InitConfig(); });
    const double yardstick = best([&] { (void)YAML::Load(text); });
    storeTimes[step] = store;
    std::printf("%6d keys: store %.4f s, yardstick (YAML::Load) %.4f s, ratio %.2f\n", keys, store, yardstick,
                store / yardstick);
  }
  std::printf("growth for 8x the keys: %.1fx (linear: about 8, quadratic: about 64)\n", storeTimes[1] / storeTimes[0]);
  std::filesystem::remove_all(home);
  return 0;
}
