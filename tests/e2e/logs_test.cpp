// `show logs` against a real nats-server started for each test on a free
// port, with token authentication, reached through the configuration's
// `logbrokers` entry. Messages are published from this process with the NATS
// client. Timeouts below only guard against a hang; no test depends on speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

namespace kesu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kGuard = 20s;
constexpr const char* kToken = "broker-token";
constexpr const char* kTenant = "7f7f7f7f-8e8e-9d9d-acac-bbbbbbbbbbbb";

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path natsServerProgram() {
  for (const char* candidate : {"/usr/sbin/nats-server", "/usr/bin/nats-server"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return "nats-server";
}

struct ServerOptions {
  std::string token = kToken;
  std::string listen = "127.0.0.1";
  int port = -1;  // -1: a free port of the server's choosing
  bool tls = false;
  std::string config = "";  // configuration file text, if any
};

// One nats-server process, stopped by its pid when the object goes away.
class NatsServer {
 public:
  explicit NatsServer(ServerOptions options) : options_(std::move(options)) {
    std::vector<std::string> args = {natsServerProgram().string(),  "-a",     options_.listen, "-p",
                                     std::to_string(options_.port), "--auth", options_.token,  "--ports_file_dir",
                                     dir_.Path().string()};
    if (options_.tls) {
      const TestCa& ca = TestCa::Get();
      args.insert(args.end(),
                  {"--tls", "--tlscert", ca.ServerCertFile().string(), "--tlskey", ca.ServerKeyFile().string()});
    }
    if (!options_.config.empty()) {
      std::ofstream(dir_.Path() / "server.conf") << options_.config;
      args.insert(args.end(), {"-c", (dir_.Path() / "server.conf").string()});
    }
    fs::path log = dir_.Path() / "server.log";
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      execvp("nats-server", argv.data());
      _exit(127);
    }
    waitUntilListening(log);
  }
  ~NatsServer() { Stop(); }
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  int Port() const { return port_; }
  const ServerOptions& Options() const { return options_; }

 private:
  // The server writes its ports file once it accepts connections.
  void waitUntilListening(const fs::path& log) {
    fs::path portsFile = dir_.Path() / ("nats-server_" + std::to_string(pid_) + ".ports");
    auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (fs::exists(portsFile)) {
        auto ports = nlohmann::json::parse(fileText(portsFile), nullptr, false);
        if (ports.is_object() && ports.contains("nats") && !ports["nats"].empty()) {
          std::string url = ports["nats"][0].get<std::string>();
          port_ = std::stoi(url.substr(url.rfind(':') + 1));
          return;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("nats-server did not start: " + fileText(log));
  }

  ServerOptions options_;
  TempDir dir_{"kesu-nats-"};
  pid_t pid_ = -1;
  int port_ = 0;
};

// A client of this process that publishes test messages.
class Publisher {
 public:
  Publisher(const std::string& url, const std::string& token = kToken,
            const std::optional<fs::path>& caFile = std::nullopt) {
    natsOptions* opts = nullptr;
    natsStatus s = natsOptions_Create(&opts);
    if (s == NATS_OK) s = natsOptions_SetURL(opts, url.c_str());
    if (s == NATS_OK) s = natsOptions_SetToken(opts, token.c_str());
    if (s == NATS_OK && caFile) s = natsOptions_LoadCATrustedCertificates(opts, caFile->c_str());
    if (s == NATS_OK) s = natsConnection_Connect(&nc_, opts);
    natsOptions_Destroy(opts);
    if (s != NATS_OK) throw std::runtime_error(std::string("publisher: ") + nats_GetLastError(nullptr));
  }
  ~Publisher() { natsConnection_Destroy(nc_); }
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Queues one message; Flush waits until the broker has taken all queued ones.
  void Send(const std::string& subject, const std::string& payload) {
    ASSERT_EQ(natsConnection_Publish(nc_, subject.c_str(), payload.data(), static_cast<int>(payload.size())), NATS_OK);
  }
  void Flush() { ASSERT_EQ(natsConnection_FlushTimeout(nc_, 30000), NATS_OK); }
  void Publish(const std::string& subject, const std::string& payload) {
    Send(subject, payload);
    Flush();
  }

 private:
  natsConnection* nc_ = nullptr;
};

std::string plainAddress(int port) { return "nats://127.0.0.1:" + std::to_string(port); }
std::string tlsAddress(const std::string& host, int port) { return "tls://" + host + ":" + std::to_string(port); }

class ShowLogs : public ::testing::Test {
 protected:
  // A tenant-scoped login whose production broker is `address`.
  void WriteProfile(const std::string& address) {
    profile.logBrokers = {{"production", address}};
    home.WriteLoggedIn(profile);
  }

  RunOptions Options(std::vector<std::string> args, EnvList env = {}) const {
    RunOptions options;
    options.args = std::move(args);
    options.home = home.Path();
    options.env = std::move(env);
    return options;
  }

  // Reads the three lines printed before any message; false (with a failure) otherwise.
  static bool ReadListening(KesuProcess& logs, const std::string& device) {
    for (const std::string& expected :
         {std::string("Connecting to Kesu Hub for logs..."), std::string("Connected to Kesu Hub!"),
          "Listening for logs, device id: " + device + " in tenant: test-tenant"}) {
      auto line = logs.ReadLine(kGuard);
      if (!line) {
        ADD_FAILURE() << "no line \"" << expected << "\"\n" << ::testing::PrintToString(logs.Wait());
        return false;
      }
      EXPECT_EQ(*line, expected);
    }
    return true;
  }

  TempHome home;
  LoggedInProfile profile;
};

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
  EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r);
  EXPECT_EQ(r.err, "");
}

// The stored device, many messages in a burst: all of them, in order. SIGTERM
// in the middle of a second burst ends the program as cleanly as SIGINT, the
// delivery thread busy as it is.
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
  EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r);
  EXPECT_EQ(r.signal, 0);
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
    EXPECT_EQ(r.status, 0);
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
  EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r);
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
  EXPECT_TRUE(err[1].starts_with("* NATS connect " + tlsAddress("localhost", tlsServer.Port()) +
                                 " -> SSL handshake error"))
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
  EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r);
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
  EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;

  err = Lines(r.err);
  ASSERT_GE(err.size(), 7u) << r.err;
  EXPECT_EQ(err[0], "* NATS connect " + address + " (plain TCP)");
  EXPECT_EQ(err[1], "> auth_token: [redacted]");
  EXPECT_EQ(std::regex_replace(err[2], elapsed, " ($1)"), "* NATS connected to " + address + " (plain TCP)");
  const std::vector<std::string> rest(err.begin() + 3, err.end());
  for (const std::string& event : {"* NATS disconnected from " + address, std::string("Lost the connection to Kesu Hub logs, reconnecting..."),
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
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace kesu::test
