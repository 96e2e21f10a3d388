// The flood: 2.5 million log messages, far beyond what `show logs` may hold
// while its output is read slowly, published as fast as the client can. A
// stress run kept out of the test suite for its length; run it by hand after
// changing the log stream: cmake --build build --target logs_flood_bench &&
// build/bench/logs_flood_bench
#include <gtest/gtest.h>

#include <regex>

#include "support/log_broker.hpp"

namespace kesu::test::logs {
namespace {

// A flood well beyond what the program may hold while nobody reads its output
// (its limit is 2^20 messages): what it had to drop is counted on standard
// error, and every message is either printed, in order, or counted. The
// broker may hold all of the flood for the program, so that it never drops
// any itself.
TEST_F(ShowLogs, DroppedMessagesAreCounted) {
  NatsServer server({.config = "max_pending: 1073741824\n"});
  profile.accessToken = kToken;
  profile.deviceId = "dev-1";
  WriteProfile(plainAddress(server.Port()));
  KesuProcess logs(Options({"show", "logs"}));
  ASSERT_TRUE(ReadListening(logs, "dev-1"));

  const std::string subject = std::string(kTenant) + ".dev-1";
  constexpr int kFlood = 2'500'000;
  Publisher publisher(plainAddress(server.Port()));
  for (int i = 0; i < kFlood; ++i) publisher.Send(subject, std::to_string(i));
  publisher.Flush();
  // Read while the program catches up. An end marker goes out whenever the
  // output falls silent, since one sent while it is still full may be dropped.
  int endsSent = 0;
  for (;;) {
    auto line = logs.ReadLine(2s);
    if (line == "Log Received: end") break;
    if (!line) {
      ASSERT_LT(endsSent, 10) << "the output stays silent";
      publisher.Publish(subject, "end");
      ++endsSent;
    }
  }
  logs.Signal(SIGINT);
  RunResult r = logs.Wait();
  ASSERT_EQ(r.status, 0) << r.err;

  int printed = 0, endsPrinted = 0, next = 0;
  std::vector<std::string> out = Lines(r.out);
  for (size_t i = 3; i < out.size(); ++i) {
    ASSERT_TRUE(out[i].starts_with("Log Received: ")) << out[i];
    std::string payload = out[i].substr(14);
    if (payload == "end") {
      ++endsPrinted;
      continue;
    }
    int n = std::stoi(payload);
    ASSERT_GE(n, next) << "out of order or repeated";
    next = n + 1;
    ++printed;
  }
  int64_t dropped = 0;
  const std::regex report("Dropped ([0-9]+) log messages that arrived faster than they could be shown");
  for (const auto& line : Lines(r.err)) {
    std::smatch count;
    ASSERT_TRUE(std::regex_match(line, count, report)) << line;
    dropped += std::stoll(count[1]);
  }
  EXPECT_GT(dropped, 0);
  // Exact unless an extra end marker was still on its way at the interruption.
  EXPECT_GE(dropped, kFlood - printed);
  EXPECT_LE(dropped, kFlood - printed + (endsSent - endsPrinted));
}

}  // namespace
}  // namespace kesu::test::logs
