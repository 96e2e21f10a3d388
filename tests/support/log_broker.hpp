// The log broker side of the `show logs` tests: a real nats-server started
// on a free port with token authentication, a publisher using the NATS
// client, and the fixture writing a tenant-scoped login whose broker it is.
// Shared by tests/e2e/logs_test.cpp and the flood in bench/.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

namespace kesu::test::logs {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kGuard = 20s;
constexpr const char* kToken = "broker-token";
constexpr const char* kTenant = "7f7f7f7f-8e8e-9d9d-acac-bbbbbbbbbbbb";

inline std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline fs::path natsServerProgram() {
  for (const char* candidate : {"/usr/sbin/nats-server", "/usr/bin/nats-server"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return "nats-server";
}

struct ServerOptions {
  std::string token = kToken;  // empty: the configuration says who may connect
  std::string listen = "127.0.0.1";
  int port = -1;  // -1: a free port of the server's choosing
  bool tls = false;
  std::string config = "";  // configuration file text, if any
};

// One nats-server process, stopped by its pid when the object goes away.
class NatsServer {
 public:
  explicit NatsServer(ServerOptions options) : options_(std::move(options)) {
    std::vector<std::string> args = {
        natsServerProgram().string(), "-a", options_.listen, "-p", std::to_string(options_.port), "--ports_file_dir",
        dir_.Path().string()};
    if (!options_.token.empty()) args.insert(args.end(), {"--auth", options_.token});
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

inline std::string plainAddress(int port) { return "nats://127.0.0.1:" + std::to_string(port); }
inline std::string tlsAddress(const std::string& host, int port) {
  return "tls://" + host + ":" + std::to_string(port);
}

// The test's own clock in the program's time format, for comparing times as texts.
inline std::string RfcMillis(std::chrono::system_clock::time_point when) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
  return text;
}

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
    options.env = baseEnv;
    options.env.insert(options.env.end(), env.begin(), env.end());
    return options;
  }

  // Reads the three lines printed before any message; false (with a failure) otherwise.
  static bool ReadListening(KesuProcess& logs, const std::string& device) {
    return ReadOpeningLines(logs, "Listening for logs, device id: " + device + " in tenant: test-tenant");
  }

  // Reads the two connection lines and then `listening`; false (with a failure) otherwise.
  static bool ReadOpeningLines(KesuProcess& logs, const std::string& listening) {
    for (const std::string& expected :
         {std::string("Connecting to Kesu Hub for logs..."), std::string("Connected to Kesu Hub!"), listening}) {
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
  EnvList baseEnv;  // for every run
};

// After show logs was flooded past its pending limit and interrupted: every
// published number was either printed, in order, or counted as dropped on
// standard error ("Dropped N log messages ..."), exactly, unless an end marker
// was still on its way at the interruption.
inline void ExpectEveryMessagePrintedOrCounted(const RunResult& r, int64_t published, int endsSent) {
  int64_t printed = 0, next = 0;
  int endsPrinted = 0;
  const std::vector<std::string> out = Lines(r.out);
  for (size_t i = 3; i < out.size(); ++i) {
    ASSERT_TRUE(out[i].starts_with("Log Received: ")) << out[i];
    const std::string payload = out[i].substr(14);
    if (payload == "end") {
      ++endsPrinted;
      continue;
    }
    const int64_t n = std::stoll(payload);
    ASSERT_GE(n, next) << "out of order or repeated";
    next = n + 1;
    ++printed;
  }
  constexpr std::string_view kPrefix = "Dropped ";
  constexpr std::string_view kSuffix = " log messages that arrived faster than they could be shown";
  int64_t dropped = 0;
  for (const auto& line : Lines(r.err)) {
    ASSERT_TRUE(line.starts_with(kPrefix) && line.ends_with(kSuffix)) << line;
    const std::string count = line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size());
    ASSERT_TRUE(!count.empty() && count.find_first_not_of("0123456789") == std::string::npos) << line;
    dropped += std::stoll(count);
  }
  EXPECT_GT(dropped, 0);
  EXPECT_GE(dropped, published - printed);
  EXPECT_LE(dropped, published - printed + (endsSent - endsPrinted));
}

}  // namespace kesu::test::logs
