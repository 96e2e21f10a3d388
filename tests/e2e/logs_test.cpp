// `show logs` against a real nats-server started for each test on a free
// port, with token authentication (or, for the permission tests, a user with
// limited rights), reached through the configuration's `logbrokers` entry.
// The fleet view reads its devices from the fake hub. Messages are published from this process with the NATS
// client. Timeouts below only guard against a hang; no test depends on speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_hub.hpp"
#include "support/log_broker.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

namespace kesu::test {
namespace {

using namespace logs;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(ShowLogs, PreRunRefusesBeforeConnecting) {
  struct Case {
    const char* name;
    bool expired;
    std::string scope;
    std::vector<std::string> args;
    std::string deviceId;
    std::string line;
  };
  const Case cases[] = {
      {"expired login comes first", true, "account", {}, "", "login required"},
      {"account scope",
       false,
       "account",
       {"dev-1"},
       "dev-1",
       "Invalid scope for logging: account. Scope must be tenant"},
      {"empty scope", false, "", {}, "", "Invalid scope for logging: . Scope must be tenant"},
      {"no device anywhere",
       false,
       "tenant",
       {},
       "",
       "Please provide a DEVICE_ID or set the default device id in your config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profile.accessTokenExpiry = c.expired ? std::optional<int64_t>(1000) : std::nullopt;
    profile.scope = c.scope;
    profile.deviceId = c.deviceId;
    WriteProfile("nats://127.0.0.1:9");
    std::vector<std::string> args = {"show", "logs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunKesu(Options(args));
    EXPECT_EQ(r.out, c.line + "\n") << ::testing::PrintToString(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(ShowLogs, FailedConnectionEndsWithStatusOne) {
  NatsServer server({});
  int closedPort = NatsServer({}).Port();  // stopped at once: nothing listens there
  struct Case {
    const char* name;
    std::string address;
    std::string token;
    std::string error;
  };
  const Case cases[] = {
      {"wrong token", plainAddress(server.Port()), "not-the-token", "Authorization Violation"},
      {"nothing listening", plainAddress(closedPort), kToken, "No server available for connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profile.accessToken = c.token;
    profile.deviceId = "dev-1";
    WriteProfile(c.address);
    RunResult r = RunKesu(Options({"show", "logs"}));
    EXPECT_EQ(r.out, "Connecting to Kesu Hub for logs...\nError connecting to NATS: " + c.error + "\n")
        << ::testing::PrintToString(r);
    EXPECT_EQ(r.status, 1);
  }
}

// The argument wins over the stored device; each message is written out as
// it arrives (the program's output is a pipe), its payload byte for byte.
TEST_F(ShowLogs, ArgumentDeviceMessagesReachAPipeAsTheyArrive) {
  NatsServer server({});
  profile.accessToken = kToken;
  profile.deviceId = "stored-device";
  WriteProfile(plainAddress(server.Port()));
  KesuProcess logs(Options({"show", "logs", "dev-7"}));
  ASSERT_TRUE(ReadListening(logs, "dev-7"));

  Publisher publisher(plainAddress(server.Port()));
  const std::string subject = std::string(kTenant) + ".dev-7";
  publisher.Publish(std::string(kTenant) + ".stored-device", "not for this device");
  publisher.Publish(subject, "first");
  auto line = logs.ReadLine(kGuard);
  ASSERT_TRUE(line) << "the first message did not come through while the program ran";
  EXPECT_EQ(*line, "Received a message: first");

  const std::vector<std::pair<std::string, std::vector<std::string>>> payloads = {
      {"ends in a line feed\n", {"Received a message: ends in a line feed", ""}},
      {"tab\there, ünïcode, 100%s %d", {"Received a message: tab\there, ünïcode, 100%s %d"}},
      {"", {"Received a message: "}},
      {"two\nlines", {"Received a message: two", "lines"}},
  };
  for (const auto& [payload, expected] : payloads) {
    publisher.Publish(subject, payload);
    for (const auto& want : expected) {
      auto got = logs.ReadLine(kGuard);
      ASSERT_TRUE(got) << "missing: " << want;
      EXPECT_EQ(*got, want);
    }
  }

  logs.Signal(SIGINT);
  RunResult r = logs.Wait();
  EXPECT_EQ(r.signal, SIGINT) << ::testing::PrintToString(r);
  EXPECT_EQ(r.err, "");
  // Without the fleet flags the output is, byte for byte, what it always was.
  EXPECT_EQ(r.out,
            "Connecting to Kesu Hub for logs...\nConnected to Kesu Hub!\n"
            "Listening for logs, device id: dev-7 in tenant: test-tenant\n"
            "Received a message: first\nReceived a message: ends in a line feed\n\n"
            "Received a message: tab\there, ünïcode, 100%s %d\nReceived a message: \n"
            "Received a message: two\nlines\n");
}

// The stored device, many messages in a burst: all of them, in order. SIGTERM
// in the middle of a second burst ends the program as cleanly as SIGINT, the
// delivery thread busy as it is, and by that signal (a shell shows 143).
TEST_F(ShowLogs, StoredDeviceBurstArrivesWholeAndInOrder) {
  NatsServer server({});
  profile.accessToken = kToken;
  profile.deviceId = "dev-1";
  WriteProfile(plainAddress(server.Port()));
  KesuProcess logs(Options({"show", "logs"}));
  ASSERT_TRUE(ReadListening(logs, "dev-1"));

  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) expected.push_back("line " + std::to_string(i));
  Publisher publisher(plainAddress(server.Port()));
  for (const auto& payload : expected) publisher.Send(std::string(kTenant) + ".dev-1", payload);
  publisher.Flush();
  for (const auto& payload : expected) {
    auto line = logs.ReadLine(kGuard);
    ASSERT_TRUE(line) << "lost at " << payload;
    ASSERT_EQ(*line, "Log Received: " + payload);
  }

  for (int i = 0; i < 50000; ++i) publisher.Send(std::string(kTenant) + ".dev-1", "more");
  publisher.Flush();
  ASSERT_EQ(logs.ReadLine(kGuard), "Log Received: more");
  logs.Signal(SIGTERM);
  RunResult r = logs.Wait();
  EXPECT_EQ(r.status, -1) << ::testing::PrintToString(r);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.err, "");
}

// `kesu show logs | head -n 4`: once the reader has gone, the next message
// ends the program quietly, with status 0. The reader is the shell's own, as
// head would hold its output back until it ends; `timeout` (which passes the
// status on) ends the program should the test fail and leave it behind.
TEST_F(ShowLogs, ReaderLeavingThePipeEndsTheProgramQuietly) {
  NatsServer server({});
  profile.accessToken = kToken;
  profile.deviceId = "dev-1";
  WriteProfile(plainAddress(server.Port()));
  const std::string script =
      "timeout 120 \"$0\" show logs | { for i in 1 2 3 4; do IFS= read -r line; printf '%s\\n' \"$line\"; done; }; "
      "echo \"kesu exited with ${PIPESTATUS[0]}\"";
  RunOptions options = Options({"-c", script, std::string(KESU_BINARY)});
  options.binary = "/bin/bash";
  KesuProcess pipeline(options);
  ASSERT_TRUE(ReadListening(pipeline, "dev-1"));

  Publisher publisher(plainAddress(server.Port()));
  const std::string subject = std::string(kTenant) + ".dev-1";
  publisher.Publish(subject, "the fourth line");
  EXPECT_EQ(pipeline.ReadLine(kGuard), "Log Received: the fourth line");
  // Whether the next message finds head gone depends on timing: keep sending.
  std::optional<std::string> line;
  for (int i = 0; !line && i < 100; ++i) {
    publisher.Publish(subject, "unread");
    line = pipeline.ReadLine(300ms);
  }
  EXPECT_EQ(line, "kesu exited with 0");
  RunResult r = pipeline.Wait();
  EXPECT_EQ(r.err, "");
}

// Messages the program cannot show in time are dropped and counted, never
// lost silently. Nothing reads the program's output while more messages than
// it may hold (its limit is 2^20) are published, so the pipe fills, the
// program's writer blocks and the excess must be dropped; the broker may hold
// all of them for the program, so that it never drops any itself. Every
// message is then either printed, in order, or counted on standard error.
TEST_F(ShowLogs, DroppedMessagesAreCounted) {
  NatsServer server({.config = "max_pending: 1073741824\n"});
  profile.accessToken = kToken;
  profile.deviceId = "dev-1";
  WriteProfile(plainAddress(server.Port()));
  KesuProcess logs(Options({"show", "logs"}));
  ASSERT_TRUE(ReadListening(logs, "dev-1"));

  const std::string subject = std::string(kTenant) + ".dev-1";
  constexpr int kPendingLimit = 1 << 20;
  constexpr int kPublished = kPendingLimit + 100'000;
  Publisher publisher(plainAddress(server.Port()));
  for (int i = 0; i < kPublished; ++i) publisher.Send(subject, std::to_string(i));
  publisher.Flush();
  // The program must drop what exceeds its limit while its output is full.
  ASSERT_TRUE(logs.WaitForError("Dropped ", 60s));
  // Output is read again only now. An end marker goes out whenever the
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

  ExpectEveryMessagePrintedOrCounted(r, kPublished, endsSent);
}

// Subjects the client refuses: one line on standard error, standard output as
// usual, and the program keeps waiting until stopped.
TEST_F(ShowLogs, RefusedSubjectIsReportedAndTheProgramWaits) {
  NatsServer server({});
  struct Case {
    const char* name;
    std::string tenantId;
    std::string device;
  };
  const Case cases[] = {
      {"empty tenant", "", "dev-1"},
      {"space in the device", kTenant, "dev 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profile.accessToken = kToken;
    profile.tenantId = c.tenantId;
    WriteProfile(plainAddress(server.Port()));
    KesuProcess logs(Options({"show", "logs", c.device}));
    ASSERT_TRUE(ReadListening(logs, c.device));
    logs.Signal(SIGINT);
    RunResult r = logs.Wait();
    EXPECT_EQ(r.err, "Cannot listen for logs on " + c.tenantId + "." + c.device + ": Invalid Subject\n")
        << ::testing::PrintToString(r);
    EXPECT_EQ(Lines(r.out).size(), 3u) << ::testing::PrintToString(r);
    EXPECT_EQ(r.signal, SIGINT);
  }
}

// The broker goes away and comes back on the same port: the program says so
// on standard error and messages flow again.
TEST_F(ShowLogs, ReconnectsAfterTheBrokerRestarts) {
  auto server = std::make_unique<NatsServer>(ServerOptions{});
  const int port = server->Port();
  profile.accessToken = kToken;
  profile.deviceId = "dev-1";
  WriteProfile(plainAddress(port));
  KesuProcess logs(Options({"show", "logs"}));
  ASSERT_TRUE(ReadListening(logs, "dev-1"));

  server->Stop();
  server = std::make_unique<NatsServer>(ServerOptions{.port = port});
  Publisher publisher(plainAddress(port));
  // Messages published before the program is back are not for it; publish
  // until one comes through.
  std::optional<std::string> line;
  for (int i = 0; !line && i < 100; ++i) {
    publisher.Publish(std::string(kTenant) + ".dev-1", "after " + std::to_string(i));
    line = logs.ReadLine(300ms);
  }
  ASSERT_TRUE(line) << "no message after the broker came back";
  EXPECT_TRUE(line->starts_with("Log Received: after ")) << *line;

  logs.Signal(SIGINT);
  RunResult r = logs.Wait();
  EXPECT_EQ(r.signal, SIGINT) << ::testing::PrintToString(r);
  EXPECT_EQ(Lines(r.err), (std::vector<std::string>{"Lost the connection to Kesu Hub logs, reconnecting...",
                                                    "Reconnected to Kesu Hub logs"}));
}

// With KESU_DEBUG the connection's life is traced on standard error: where it
// goes, plain or TLS, the loss and the reconnection; the token never shows
// and standard output is unchanged.
TEST_F(ShowLogs, TracingFollowsTheConnectionWithoutTheToken) {
  const std::regex elapsed(" \\(([A-Za-z ]+), [0-9]+ ms\\)$");
  NatsServer tlsServer({.tls = true});
  profile.accessToken = kToken;
  profile.deviceId = "dev-1";
  WriteProfile(tlsAddress("localhost", tlsServer.Port()));
  RunResult refused = RunKesu(Options({"show", "logs"}, {{"KESU_DEBUG", "1"}}));  // the system roots refuse it
  std::vector<std::string> err = Lines(refused.err);
  ASSERT_EQ(err.size(), 2u) << ::testing::PrintToString(refused);
  EXPECT_EQ(err[0], "* NATS connect " + tlsAddress("localhost", tlsServer.Port()) + " (TLS)");
  EXPECT_TRUE(
      err[1].starts_with("* NATS connect " + tlsAddress("localhost", tlsServer.Port()) + " -> SSL handshake error"))
      << err[1];

  auto server = std::make_unique<NatsServer>(ServerOptions{});
  const int port = server->Port();
  const std::string address = plainAddress(port);
  WriteProfile(address);
  KesuProcess logs(Options({"show", "logs"}, {{"KESU_DEBUG", "2"}}));
  ASSERT_TRUE(ReadListening(logs, "dev-1"));
  server->Stop();
  server = std::make_unique<NatsServer>(ServerOptions{.port = port});
  Publisher publisher(address);
  std::optional<std::string> line;
  for (int i = 0; !line && i < 100; ++i) {
    publisher.Publish(std::string(kTenant) + ".dev-1", "after " + std::to_string(i));
    line = logs.ReadLine(300ms);
  }
  ASSERT_TRUE(line) << "no message after the broker came back";
  logs.Signal(SIGINT);
  RunResult r = logs.Wait();
  EXPECT_EQ(r.signal, SIGINT) << ::testing::PrintToString(r);
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
  EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;

  err = Lines(r.err);
  ASSERT_GE(err.size(), 7u) << r.err;
  EXPECT_EQ(err[0], "* NATS connect " + address + " (plain TCP)");
  EXPECT_EQ(err[1], "> auth_token: [redacted]");
  EXPECT_EQ(std::regex_replace(err[2], elapsed, " ($1)"), "* NATS connected to " + address + " (plain TCP)");
  const std::vector<std::string> rest(err.begin() + 3, err.end());
  for (const std::string& event :
       {"* NATS disconnected from " + address, std::string("Lost the connection to Kesu Hub logs, reconnecting..."),
        "* NATS reconnected to " + address, std::string("Reconnected to Kesu Hub logs")}) {
    EXPECT_NE(std::find(rest.begin(), rest.end(), event), rest.end()) << event << "\n" << r.err;
  }
}

// A broker that comes back refusing the token: the client gives up for good,
// and so does the program, with status 1.
TEST_F(ShowLogs, ConnectionClosedForGoodEndsWithStatusOne) {
  auto server = std::make_unique<NatsServer>(ServerOptions{});
  const int port = server->Port();
  profile.accessToken = kToken;
  profile.deviceId = "dev-1";
  WriteProfile(plainAddress(port));
  KesuProcess logs(Options({"show", "logs"}));
  ASSERT_TRUE(ReadListening(logs, "dev-1"));

  server->Stop();
  server = std::make_unique<NatsServer>(ServerOptions{.token = "another-token", .port = port});
  RunResult r = logs.Wait(60s);
  EXPECT_EQ(r.status, 1) << ::testing::PrintToString(r);
  EXPECT_EQ(Lines(r.out).size(), 3u) << ::testing::PrintToString(r);
  std::vector<std::string> err = Lines(r.err);
  ASSERT_GE(err.size(), 2u) << ::testing::PrintToString(r);
  EXPECT_EQ(err.front(), "Lost the connection to Kesu Hub logs, reconnecting...");
  EXPECT_EQ(err.back(), "The connection to Kesu Hub logs is closed");
  for (size_t i = 1; i + 1 < err.size(); ++i) EXPECT_EQ(err[i], "Kesu Hub logs error: Authorization Violation");
}

// A directory of trusted certificates in OpenSSL's hashed layout holding the test CA.
fs::path hashedCaDirectory(const TempDir& dir) {
  const TestCa& ca = TestCa::Get();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(ca.CaPem().data(), static_cast<int>(ca.CaPem().size())),
                                                BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
  fs::copy_file(ca.CaFile(), dir.Path() / name);
  return dir.Path();
}

TEST_F(ShowLogs, TlsChecksTheBrokerAgainstTheTrustedRoots) {
  const TestCa& ca = TestCa::Get();
  NatsServer server({.tls = true});
  NatsServer otherAddress({.listen = "127.0.0.2", .tls = true});  // not a name in the certificate
  TempDir caDir("kesu-cadir-");
  const std::string caDirectory = hashedCaDirectory(caDir).string();
  struct Case {
    const char* name;
    std::string address;
    EnvList env;
    std::string error;  // start of the error text; empty: connects
  };
  const Case cases[] = {
      {"bundle holds the CA", tlsAddress("localhost", server.Port()), {{"SSL_CERT_FILE", ca.CaFile().string()}}, ""},
      {"system roots only", tlsAddress("localhost", server.Port()), {}, "SSL handshake error"},
      {"CA in the certificate directory", tlsAddress("localhost", server.Port()), {{"SSL_CERT_DIR", caDirectory}}, ""},
      {"bundle replaces the directory",
       tlsAddress("localhost", server.Port()),
       {{"SSL_CERT_DIR", caDirectory}, {"SSL_CERT_FILE", ca.ServerCertFile().string()}},
       "SSL handshake error"},
      {"host not in the certificate",
       tlsAddress("127.0.0.2", otherAddress.Port()),
       {{"SSL_CERT_FILE", ca.CaFile().string()}},
       "SSL handshake error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profile.accessToken = kToken;
    profile.deviceId = "dev-1";
    WriteProfile(c.address);
    if (!c.error.empty()) {
      RunResult r = RunKesu(Options({"show", "logs"}, c.env));
      EXPECT_TRUE(r.out.starts_with("Connecting to Kesu Hub for logs...\nError connecting to NATS: " + c.error))
          << ::testing::PrintToString(r);
      EXPECT_EQ(Lines(r.out).size(), 2u) << ::testing::PrintToString(r);
      EXPECT_EQ(r.status, 1);
      continue;
    }
    KesuProcess logs(Options({"show", "logs"}, c.env));
    ASSERT_TRUE(ReadListening(logs, "dev-1"));
    Publisher publisher(tlsAddress("localhost", server.Port()), kToken, ca.CaFile());
    publisher.Publish(std::string(kTenant) + ".dev-1", "over tls");
    auto line = logs.ReadLine(kGuard);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "Log Received: over tls");
    logs.Signal(SIGINT);
    RunResult r = logs.Wait();
    EXPECT_EQ(r.signal, SIGINT) << ::testing::PrintToString(r);
    EXPECT_EQ(r.err, "");
  }
}

// ---- The fleet view: --all and --group, with --timestamps and --json ----

// A device listing page as the hub sends it: a JSON array of device records.
std::string devicePage(const std::vector<std::pair<std::string, std::string>>& devices) {
  nlohmann::json page = nlohmann::json::array();
  for (const auto& [id, name] : devices) {
    nlohmann::json device = {{"DeviceUUID", id}, {"serialNumber", "sn-" + id}};
    if (!name.empty()) device["DeviceName"] = name;
    page.push_back(device);
  }
  return page.dump();
}

std::string padded(const std::string& label, size_t width) { return label + std::string(width - label.size(), ' '); }

const std::string kDevicesOfTheTenant = devicePage({{"dev-a", "pump"}, {"dev-b", "boiler-room"}, {"dev-c", ""}});

class ShowFleetLogs : public ShowLogs {
 protected:
  ShowFleetLogs() {
    profile.serverUrl = hub.Url();
    profile.accessToken = kToken;
    profile.deviceId = "stored-device";
    baseEnv = {{"SSL_CERT_FILE", hub.CaFile().string()}};
  }

  // Reads the command's three lines of the fleet view.
  static bool ReadFleetListening(KesuProcess& logs, const std::string& listening) {
    return ReadOpeningLines(logs, listening);
  }

  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : hub.Requests()) targets.push_back(request.method + " " + request.target);
    return targets;
  }

  FakeHub hub;
};

// Three devices and one the listing did not know yet, through one wildcard
// subscription: every line in the broker's order, prefixed by the device's
// name, else its identifier, all padded to the widest; a newcomer widens the
// prefixes from then on. Other tenants and deeper subjects stay out.
TEST_F(ShowFleetLogs, AllDevicesInterleaveWithTheirPrefixes) {
  NatsServer server({});
  hub.On("GET", "/api/devices", Reply{200, kDevicesOfTheTenant});
  WriteProfile(plainAddress(server.Port()));
  KesuProcess logs(Options({"show", "logs", "--all"}));
  ASSERT_TRUE(ReadFleetListening(logs, "Listening for logs of all devices in tenant: test-tenant"));

  Publisher publisher(plainAddress(server.Port()));
  const std::string t = std::string(kTenant) + ".";
  publisher.Send(t + "dev-a", "a1");
  publisher.Send("another-tenant.dev-a", "not ours");
  publisher.Send(t + "dev-b", "b1");
  publisher.Send(t + "dev-a.deeper", "not a device subject");
  publisher.Send(t + "dev-c", "c1\n");
  publisher.Send(t + "dev-a", "a2\nsecond line");
  publisher.Send(t + "dev-b", "b2");
  publisher.Send(t + "a-new-device-id", "hello");
  publisher.Send(t + "dev-a", "a3");
  publisher.Flush();
  const std::vector<std::string> expected = {
      "pump        | a1",          "boiler-room | b1", "dev-c       | c1",        "pump        | a2",
      "pump        | second line", "boiler-room | b2", "a-new-device-id | hello", "pump            | a3",
  };
  for (const auto& want : expected) {
    auto line = logs.ReadLine(kGuard);
    ASSERT_TRUE(line) << "missing: " << want;
    EXPECT_EQ(*line, want);
  }
  logs.Signal(SIGINT);
  RunResult r = logs.Wait();
  EXPECT_EQ(r.signal, SIGINT) << ::testing::PrintToString(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Lines(r.out).size(), 3 + expected.size()) << r.out;
  EXPECT_EQ(Targets(), std::vector<std::string>{"GET /api/devices?index=1&pageSize=100"});
}

// A group's members only, whether each has its own subscription (a small
// group) or the tenant's wildcard is filtered (a large one, listed over two
// pages); the page may also come wrapped in an object.
TEST_F(ShowFleetLogs, GroupShowsItsDevicesOnly) {
  NatsServer server({});
  std::vector<std::pair<std::string, std::string>> large = {{"dev-a", "pump"}};
  for (int i = 0; i < 103; ++i) large.push_back({"filler-device-" + std::to_string(1000 + i), ""});
  large.push_back({"dev-b", "boiler-room"});
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::string listening;
    size_t width;
  };
  const Case cases[] = {
      {"two of three, one subscription each",
       {R"({"total":2,"devices":)" + devicePage({{"dev-a", "pump"}, {"dev-b", "boiler-room"}}) + "}"},
       "Listening for logs of 2 devices of group G1 in tenant: test-tenant",
       11},
      {"large, filtered out of the tenant's",
       {devicePage({large.begin(), large.begin() + 100}), devicePage({large.begin() + 100, large.end()})},
       "Listening for logs of 105 devices of group G1 in tenant: test-tenant",
       18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub.On("GET", "/api/groups/G1/devices?index=1&pageSize=100", Reply{200, c.pages[0]});
    if (c.pages.size() > 1) hub.On("GET", "/api/groups/G1/devices?index=2&pageSize=100", Reply{200, c.pages[1]});
    const size_t before = hub.Requests().size();
    WriteProfile(plainAddress(server.Port()));
    KesuProcess logs(Options({"show", "logs", "--group", "G1"}));
    ASSERT_TRUE(ReadFleetListening(logs, c.listening));

    Publisher publisher(plainAddress(server.Port()));
    const std::string t = std::string(kTenant) + ".";
    // Subscriptions of their own may deliver in any order between them: one at a time.
    publisher.Publish(t + "dev-c", "not in the group");
    publisher.Publish(t + "dev-a", "a1");
    EXPECT_EQ(logs.ReadLine(kGuard), padded("pump", c.width) + " | a1");
    publisher.Publish(t + "dev-c", "not in the group");
    publisher.Publish(t + "dev-b", "b1");
    EXPECT_EQ(logs.ReadLine(kGuard), padded("boiler-room", c.width) + " | b1");
    logs.Signal(SIGINT);
    RunResult r = logs.Wait();
    EXPECT_EQ(r.signal, SIGINT) << ::testing::PrintToString(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out).size(), 5u) << r.out;
    EXPECT_EQ(hub.Requests().size() - before, c.pages.size());
  }
}

// The fleet view takes its names from the fleet cache while it is fresh: a
// second start within minutes sends no listing; a stale entry is listed
// again and stored. (The broker is unreachable: only the listing matters.)
TEST_F(ShowFleetLogs, NamesComeFromAFreshFleetCache) {
  hub.On("GET", "/api/devices", Reply{200, kDevicesOfTheTenant});
  WriteProfile("nats://127.0.0.1:9");
  auto listings = [&] {
    size_t count = 0;
    for (const auto& target : Targets()) count += target.starts_with("GET /api/devices?");
    return count;
  };
  RunKesu(Options({"show", "logs", "--all"}));
  ASSERT_EQ(listings(), 1u);
  RunKesu(Options({"show", "logs", "--all"}));
  EXPECT_EQ(listings(), 1u) << "names from the cache";
  EXPECT_EQ(RunKesu(Options({"__complete", "show", "device", ""})).out, "dev-a\tpump\ndev-b\tboiler-room\ndev-c\n:4\n");

  const fs::path entry =
      home.Path() / ".cache" / "kesu" / "production" / ("tenant-" + profile.tenantId) / "devices.json";
  std::string text;
  {
    std::ifstream in(entry);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_TRUE(text.starts_with(R"({"fetched":)")) << text;
  std::ofstream(entry, std::ios::trunc) << R"({"fetched":1)" << text.substr(text.find(','));
  RunKesu(Options({"show", "logs", "--all"}));
  EXPECT_EQ(listings(), 2u) << "a stale entry is listed again";
  RunKesu(Options({"show", "logs", "--all"}));
  EXPECT_EQ(listings(), 2u) << "and stored fresh";
}

// A hub whose every page brings new devices: the listing stops at its page
// limit and says so, and the view goes on with what it has.
TEST_F(ShowFleetLogs, AListingThatNeverEndsStopsAtItsPageLimit) {
  hub.On("GET", "/api/devices", [](const RecordedRequest& request) {
    const std::string query = request.Query();
    const int page = std::stoi(query.substr(query.find("index=") + 6));
    std::vector<std::pair<std::string, std::string>> devices;
    for (int i = 0; i < 100; ++i) devices.push_back({"dev-" + std::to_string(page) + "-" + std::to_string(i), ""});
    return Reply{200, devicePage(devices)};
  });
  WriteProfile("nats://127.0.0.1:9");
  RunResult r = RunKesu(Options({"show", "logs", "--all"}));
  EXPECT_NE(r.err.find("The device listing stopped at its limit of 200 pages (20000 devices); "
                       "devices beyond them are shown by identifier\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Targets().size(), 200u);
}

// A group that cannot be read ends the command before it connects.
TEST_F(ShowFleetLogs, GroupThatCannotBeReadEndsBeforeConnecting) {
  struct Case {
    Reply reply;
    std::string line;
  };
  const std::string noDevices =
      "No devices found in group G1 (--group takes a group ID, as listed by kesu list groups)";
  const Case cases[] = {
      {Reply{404, "group not found"}, noDevices},
      {Reply{200, "[]"}, noDevices},
      {Reply{200, "No devices found"}, noDevices},
      {Reply{500, "{}"}, "Error listing the devices of group G1: 500 Internal Server Error"},
      {Reply{200, R"([{"DeviceUUID":7}])"},
       "Error listing the devices of group G1: cannot unmarshal number into DeviceDetails.DeviceUUID of type string"},
  };
  WriteProfile("nats://127.0.0.1:9");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    hub.On("GET", "/api/groups/G1/devices", c.reply);
    RunResult r = RunKesu(Options({"show", "logs", "--group", "G1"}));
    EXPECT_EQ(r.out, c.line + "\n") << ::testing::PrintToString(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

// --all, --group and a DEVICE_ID exclude each other; refused like the other
// pre-run refusals (on standard error with --json), before any request.
TEST_F(ShowFleetLogs, FleetChoicesExcludeEachOther) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    bool toStderr = false;
    bool expired = false;
  };
  const Case cases[] = {
      {{"--all", "dev-1"}, "--all cannot be used with a DEVICE_ID"},
      {{"dev-1", "--group", "G1"}, "--group cannot be used with a DEVICE_ID"},
      {{"--all", "--group", "G1"}, "--all and --group cannot be used together"},
      {{"--group="}, "Please provide a GROUP_ID for --group"},
      {{"--all", "--json", "dev-1"}, "--all cannot be used with a DEVICE_ID", true},
      {{"--json"}, "login required", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    profile.accessTokenExpiry = c.expired ? std::optional<int64_t>(1000) : std::nullopt;
    WriteProfile("nats://127.0.0.1:9");
    std::vector<std::string> args = {"show", "logs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunKesu(Options(args));
    EXPECT_EQ(c.toStderr ? r.err : r.out, c.line + "\n") << ::testing::PrintToString(r);
    EXPECT_EQ(c.toStderr ? r.out : r.err, "");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(hub.Requests().size(), 0u);
}

// A broker whose user may read one device only: the tenant's wildcard is
// refused, reported as refused subjects are, and the command ends with
// status 1; a group keeps the members it may read.
TEST_F(ShowFleetLogs, BrokerPermissionsRefuseTheWildcard) {
  NatsServer server({.token = "",
                     .config = "authorization { users = [ { user: fleet, password: secret, permissions: { "
                               "subscribe: { allow: [\"" +
                               std::string(kTenant) + ".dev-a\", \"_INBOX.>\"] } } } ] }\n"});
  const std::string address = "nats://fleet:secret@127.0.0.1:" + std::to_string(server.Port());
  hub.On("GET", "/api/devices", Reply{200, kDevicesOfTheTenant});
  hub.On("GET", "/api/groups/G1/devices", Reply{200, devicePage({{"dev-a", "pump"}, {"dev-b", "boiler"}})});
  WriteProfile(address);

  RunResult all = RunKesu(Options({"show", "logs", "--all"}));
  EXPECT_EQ(all.out, "Connecting to Kesu Hub for logs...\nConnected to Kesu Hub!\n") << ::testing::PrintToString(all);
  EXPECT_EQ(all.err, "Cannot listen for logs on " + std::string(kTenant) +
                         ".*: Permissions Violation for "
                         "Subscription to \"" +
                         std::string(kTenant) + ".*\"\n");
  EXPECT_EQ(all.status, 1);

  KesuProcess group(Options({"show", "logs", "--group", "G1"}));
  ASSERT_TRUE(ReadFleetListening(group, "Listening for logs of 2 devices of group G1 in tenant: test-tenant"));
  Publisher publisher(address, "");
  publisher.Publish(std::string(kTenant) + ".dev-a", "still here");
  EXPECT_EQ(group.ReadLine(kGuard), "pump   | still here");
  group.Signal(SIGINT);
  RunResult r = group.Wait();
  EXPECT_EQ(r.signal, SIGINT) << ::testing::PrintToString(r);
  EXPECT_EQ(r.err, "Cannot listen for logs on " + std::string(kTenant) +
                       ".dev-b: Permissions Violation for "
                       "Subscription to \"" +
                       std::string(kTenant) + ".dev-b\"\n");
}

// --json: standard output holds JSON objects only, one per line, which a
// parser reads back; the command's own lines go to standard error.
TEST_F(ShowFleetLogs, JsonLinesReadBackByAParser) {
  NatsServer server({});
  hub.On("GET", "/api/devices", Reply{200, kDevicesOfTheTenant});
  profile.deviceId = "dev-a";
  profile.deviceName = "stored pump";
  WriteProfile(plainAddress(server.Port()));
  struct Case {
    std::vector<std::string> args;
    std::string listening;
    std::string otherDevice;  // "": its messages are not followed
    std::string name;         // of dev-a
  };
  const Case cases[] = {
      {{"show", "logs", "--all", "--json"},
       "Listening for logs of all devices in tenant: test-tenant",
       "a-new-device",
       "pump"},
      {{"show", "logs", "--json", "--timestamps"},
       "Listening for logs, device id: dev-a in tenant: test-tenant",
       "",
       "stored pump"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    KesuProcess logs(Options(c.args));
    Publisher publisher(plainAddress(server.Port()));
    const std::string t = std::string(kTenant) + ".";
    // Nothing on standard output says when the program listens: probe until it does.
    std::optional<std::string> probe;
    for (int i = 0; !probe && i < 100; ++i) {
      publisher.Publish(t + "dev-a", "probe");
      probe = logs.ReadLine(300ms);
    }
    ASSERT_TRUE(probe) << "no message came through";
    const auto before = std::chrono::system_clock::now();
    publisher.Publish(t + "dev-a", "two\nlines, \"quoted\", bad \xff byte");
    if (!c.otherDevice.empty()) publisher.Publish(t + c.otherDevice, "hello");
    publisher.Publish(t + "dev-a", "last");
    std::vector<nlohmann::json> objects;
    for (;;) {
      auto line = logs.ReadLine(kGuard);
      ASSERT_TRUE(line);
      auto object = nlohmann::json::parse(*line, nullptr, false);
      ASSERT_TRUE(object.is_object()) << *line;
      if (object["message"] == "probe") continue;
      objects.push_back(object);
      if (object["message"] == "last") break;
    }
    const auto after = std::chrono::system_clock::now();
    logs.Signal(SIGINT);
    RunResult r = logs.Wait();
    EXPECT_EQ(r.signal, SIGINT) << ::testing::PrintToString(r);
    EXPECT_EQ(r.err, "Connecting to Kesu Hub for logs...\nConnected to Kesu Hub!\n" + c.listening + "\n");
    for (const auto& line : Lines(r.out)) EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line;

    std::vector<nlohmann::json> expected = {
        {{"device", "dev-a"}, {"name", c.name}, {"message", "two\nlines, \"quoted\", bad \xef\xbf\xbd byte"}}};
    if (!c.otherDevice.empty()) expected.push_back({{"device", c.otherDevice}, {"message", "hello"}});
    expected.push_back({{"device", "dev-a"}, {"name", c.name}, {"message", "last"}});
    ASSERT_EQ(objects.size(), expected.size());
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (size_t i = 0; i < objects.size(); ++i) {
      const std::string time = objects[i]["time"].get<std::string>();
      ASSERT_TRUE(std::regex_match(time, rfc3339)) << time;
      EXPECT_GE(time, RfcMillis(before - 1ms));
      EXPECT_LE(time, RfcMillis(after));
      objects[i].erase("time");
      EXPECT_EQ(objects[i], expected[i]);
    }
  }
}

// --timestamps for one device: the time received, then the line as ever.
TEST_F(ShowFleetLogs, TimestampsForOneDevice) {
  NatsServer server({});
  WriteProfile(plainAddress(server.Port()));
  KesuProcess logs(Options({"show", "logs", "dev-1", "--timestamps"}));
  ASSERT_TRUE(ReadListening(logs, "dev-1"));
  const auto before = std::chrono::system_clock::now();
  Publisher publisher(plainAddress(server.Port()));
  publisher.Publish(std::string(kTenant) + ".dev-1", "hello");
  auto line = logs.ReadLine(kGuard);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(line);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(*line, parts,
                               std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) Received a message: hello)")))
      << *line;
  EXPECT_GE(parts[1].str(), RfcMillis(before - 1ms));
  EXPECT_LE(parts[1].str(), RfcMillis(after));
  logs.Signal(SIGINT);
  EXPECT_EQ(logs.Wait().signal, SIGINT);
}

// The program with a terminal for standard output (standard error discarded),
// stopped by its pid.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& args, const fs::path& home, const EnvList& env) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no terminal");
    const std::string terminal = ptsname(master_);
    std::vector<std::string> argv = {KESU_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : env) envp.push_back(name + "=" + value);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int tty = open(terminal.c_str(), O_RDWR);
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(tty, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(s.data());
      for (auto& s : envp) e.push_back(s.data());
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  // The next line, without the terminal's "\r\n".
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{master_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  int Stop() {
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string buffer_;
};

// On a terminal each device's prefix is coloured, unless NO_COLOR is set to
// something (an empty NO_COLOR does not count); the width stays the same.
TEST_F(ShowFleetLogs, ColoursOnATerminalUnlessNoColor) {
  NatsServer server({});
  hub.On("GET", "/api/devices", Reply{200, kDevicesOfTheTenant});
  WriteProfile(plainAddress(server.Port()));
  struct Case {
    const char* name;
    EnvList env;
    bool colour;
  };
  const Case cases[] = {
      {"terminal", {}, true},
      {"NO_COLOR set", {{"NO_COLOR", "1"}}, false},
      {"NO_COLOR empty", {{"NO_COLOR", ""}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvList env = baseEnv;
    env.insert(env.end(), c.env.begin(), c.env.end());
    OnTerminal logs({"show", "logs", "--all"}, home.Path(), env);
    std::optional<std::string> line;
    while ((line = logs.ReadLine(kGuard)) && !line->starts_with("Listening for logs")) {
    }
    ASSERT_TRUE(line) << "the program did not start listening";
    Publisher publisher(plainAddress(server.Port()));
    publisher.Publish(std::string(kTenant) + ".dev-a", "a1");
    publisher.Publish(std::string(kTenant) + ".dev-b", "b1");
    const std::vector<std::pair<std::string, std::string>> expected = {{"pump", "        | a1"},
                                                                       {"boiler-room", " | b1"}};
    std::string colour;
    for (const auto& [label, rest] : expected) {
      line = logs.ReadLine(kGuard);
      ASSERT_TRUE(line);
      if (!c.colour) {
        EXPECT_EQ(*line, label + rest);
        continue;
      }
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(*line, parts, std::regex("\x1b\\[([0-9]+)m(.*)\x1b\\[0m(.*)"))) << *line;
      EXPECT_EQ(parts[2].str(), label);
      EXPECT_EQ(parts[3].str(), rest);
    }
    EXPECT_EQ(logs.Stop(), 128 + SIGINT);  // as a shell shows it
  }
}

}  // namespace
}  // namespace kesu::test
