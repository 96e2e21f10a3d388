// `show logs`: follows one device's log messages on the log broker of the
// current environment, one line per message, until the process is asked to
// stop. SIGINT and SIGTERM end it cleanly with exit status 0, and so does the
// reader of its output going away; a connection the client gives up on for
// good, or output that can no longer be written, ends it with status 1.
// Standard output carries only the command's own lines and the messages; what
// happens to the connection is reported on standard error, one line per event.
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>

#include "auth/auth.hpp"
#include "cmd/commands.hpp"
#include "cmd/device/device_selection.hpp"
#include "cmd/show/logs/line_writer.hpp"
#include "cmd/show/logs/log_stream.hpp"
#include "cmd/show/logs/stop_wait.hpp"
#include "config/config.hpp"

namespace kesu::cmd::show {

namespace {

struct Broker {
  const char* environment;
  const char* address;
};

// Built-in log brokers; the configuration's `logbrokers` mapping overrides them.
constexpr Broker kBrokers[] = {
    {"production", "tls://logs.kesu.io"},
    {"development", "tls://logs.dev.kesu.io"},
};
constexpr const char* kLocalBroker = "nats://localhost:4222";

std::string brokerAddress(const std::string& environment) {
  if (auto configured = config::LogBroker(environment)) return *configured;
  for (const auto& broker : kBrokers) {
    if (environment == broker.environment) return broker.address;
  }
  return kLocalBroker;
}

std::optional<cli::Refusal> checkLogSource(cli::Command& cmd, const cli::Args& args) {
  if (auto refusal = auth::LoginCheck()) return refusal;
  if (std::string scope = config::Profile("scope"); scope != "tenant") {
    return cli::Refusal{"Invalid scope for logging: " + scope + ". Scope must be tenant"};
  }
  if (!device::SelectDevice(device::DeviceCommand::ShowLogs, device::InputsOf(cmd, args))) {
    return cli::Refusal{std::string(device::MissingDeviceMessage(device::DeviceCommand::ShowLogs))};
  }
  return std::nullopt;
}

// What the client's threads share with the main thread. Held by the
// callbacks too, so it outlives a stream that could not be stopped in time.
struct Follow {
  static constexpr int kRunning = -1;

  explicit Follow(std::shared_ptr<logs::StopWait> waiter) : stop(std::move(waiter)) {}

  // Settles the exit status, says why on standard error (when `line` is not
  // empty) and wakes the main thread; only the first end counts, and no
  // message is printed after it.
  void End(int exitStatus, const std::string& line = "") {
    int running = kRunning;
    if (!status.compare_exchange_strong(running, exitStatus)) return;
    if (!line.empty()) (void)err.WriteLine(line);
    stop->Wake();
  }
  bool Ended() const { return status != kRunning; }

  logs::LineWriter out{STDOUT_FILENO};
  logs::LineWriter err{STDERR_FILENO};
  std::shared_ptr<logs::StopWait> stop;
  std::atomic<int> status{kRunning};
};

logs::LogStreamEvents followEvents(const std::shared_ptr<Follow>& follow, std::string prefix) {
  logs::LogStreamEvents events;
  events.message = [follow, prefix = std::move(prefix)](std::string_view payload, bool more) {
    if (follow->Ended()) return;
    auto written = follow->out.WriteLine(prefix, payload, more);
    if (written) return;
    // The reader of a pipe has gone (`kesu show logs | head`): the user is done.
    if (written.error() == std::errc::broken_pipe) {
      follow->End(0);
    } else {
      follow->End(1, "Error writing logs: " + written.error().message());
    }
  };
  events.disconnected = [follow] {
    (void)follow->err.WriteLine("Lost the connection to Kesu Hub logs, reconnecting...");
  };
  events.reconnected = [follow] { (void)follow->err.WriteLine("Reconnected to Kesu Hub logs"); };
  events.dropped = [follow](int64_t count) {
    (void)follow->err.WriteLine("Dropped " + std::to_string(count) +
                                " log messages that arrived faster than they could be shown");
  };
  events.error = [follow](const std::string& text) { (void)follow->err.WriteLine("Kesu Hub logs error: ", text); };
  events.closed = [follow] { follow->End(1, "The connection to Kesu Hub logs is closed"); };
  return events;
}

int followLogs(cli::Command& cmd, const cli::Args& args) {
  const std::string environment = config::CurrentEnv();
  const std::string token = config::Profile("accesstoken");
  // The pre-run step made sure a device is chosen.
  const auto chosen = device::SelectDevice(device::DeviceCommand::ShowLogs, device::InputsOf(cmd, args));
  const std::string deviceId = chosen ? chosen->value : std::string();
  const bool deviceGiven = !args.empty() && args.front() == deviceId;

  std::cout << "Connecting to Kesu Hub for logs..." << std::endl;
  // Before the client starts its threads, so that they inherit the blocked signals.
  auto waiter = logs::StopWait::Create();
  if (!waiter) {
    std::cout << "Error waiting for logs: " << waiter.error() << std::endl;
    return 1;
  }
  auto follow = std::make_shared<Follow>(std::move(*waiter));
  auto stream = logs::ConnectLogStream(brokerAddress(environment), token,
                                       followEvents(follow, deviceGiven ? "Received a message: " : "Log Received: "));
  if (!stream) {
    std::cout << "Error connecting to NATS: " << stream.error() << std::endl;
    return 1;
  }
  std::cout << "Connected to Kesu Hub!" << std::endl;

  // From here on the delivery thread writes too: every line goes through `out`.
  const std::string subject = config::Profile("tenantid") + "." + deviceId;
  if (auto subscribed = (*stream)->Subscribe(subject); !subscribed) {
    (void)follow->err.WriteLine("Cannot listen for logs on " + subject + ": ", subscribed.error());
  }
  (void)follow->out.WriteLine("Listening for logs, device id: " + deviceId +
                              " in tenant: " + config::Profile("tenantname"));

  follow->stop->Wait();
  follow->End(0);  // stopped by a signal, unless something else ended it first
  stream->reset();
  (void)follow->out.Flush();  // messages received before the end, held for a batch
  return follow->status;
}

}  // namespace

CommandPtr newLogsCommand() {
  auto cmd = std::make_unique<cli::Command>("logs [DEVICE_ID]", "diplay logs for a device");
  cmd->completeArgs = cli::CompleteNothing();
  cmd->preRun = checkLogSource;
  cmd->run = followLogs;
  return cmd;
}

}  // namespace kesu::cmd::show
