// The flood: 2.5 million log messages, far beyond what `show logs` may hold
// while its output is read slowly, published as fast as the client can. A
// stress run kept out of the test suite for its length; run it by hand after
// changing the log stream: cmake --build build --target logs_flood_bench &&
// build/bench/logs_flood_bench
#include <gtest/gtest.h>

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
  ASSERT_EQ(r.signal, SIGINT) << r.err;

  ExpectEveryMessagePrintedOrCounted(r, kFlood, endsSent);
}

}  // namespace
}  // namespace kesu::test::logs
