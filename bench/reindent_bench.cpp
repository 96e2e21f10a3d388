// Throughput of the JSON re-indenter on a large generated answer (about 50 MB
// of device-list-like objects with strings, escapes, numbers and nesting).
//
//   make bench && ./build/reindent_bench [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "hub/reindent.hpp"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const std::string json = generate(megabytes * 1000 * 1000);

  constexpr int kRounds = 5;
  double best = 1e9;
  size_t outputSize = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto result = kesu::hub::Reindent(json);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!result) {
      std::fprintf(stderr, "reindent failed: %s\n", result.error().c_str());
      return 1;
    }
    outputSize = result->size();
    best = std::min(best, elapsed.count());
  }
  const double inputMb = static_cast<double>(json.size()) / 1e6;
  std::printf("reindent: %.1f MB in, %.1f MB out, best of %d: %.3f s, %.0f MB/s\n", inputMb,
              static_cast<double>(outputSize) / 1e6, kRounds, best, inputMb / best);

  auto timed = [&](const char* label, auto&& run) {
    double fastest = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      if (!run()) std::exit(1);
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      fastest = std::min(fastest, elapsed.count());
    }
    std::printf("%s: %.0f MB/s\n", label, inputMb / fastest);
  };
  timed("validate", [&] { return kesu::hub::ValidateJson(json).has_value(); });
  std::ofstream sink("/dev/null");
  timed("stream to /dev/null", [&] { return kesu::hub::ReindentTo(json, sink).has_value(); });
  return 0;
}
