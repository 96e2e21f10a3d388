// `show logs`: follows the log messages of one device, of every device of the
// tenant (--all) or of the devices of a group (--group), on the log broker of
// the current environment, until the process is asked to stop. SIGINT and
// SIGTERM close the connection cleanly, then end the process by that same
// signal; the reader of its output going away ends it with status 0; a
// connection the client gives up on for good, or output that can no longer
// be written, ends it with status 1.
//
// Standard output carries only the command's own lines and the messages (with
// --json, the messages alone: the command's lines go to standard error); what
// happens to the connection is reported on standard error, one line per event.
//
// The whole tenant is one wildcard subscription. A group is one subscription
// per device, or, past shared::kMostDeviceSubscriptions devices, the tenant's wildcard
// with the messages of other devices left out; either way the group's members
// are read once, at the start.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "auth/auth.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/device_listing.hpp"
#include "cmd/shared/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/log_source.hpp"
#include "cmd/show/logs/line_format.hpp"
#include "cmd/show/logs/line_writer.hpp"
#include "cmd/show/logs/stop_wait.hpp"
#include "config/config.hpp"
#include "config/tokens.hpp"
#include "net/log_stream.hpp"

namespace kesu::cmd::show {

namespace {

// What to follow, from the flags and arguments.
struct Source {
  enum class Kind { Device, Tenant, Group };
  Kind kind = Kind::Device;
  std::string group;
};

Source sourceOf(const cli::Command& cmd) {
  if (cmd.flags.GetBool("all")) return {Source::Kind::Tenant, ""};
  if (cmd.flags.Changed("group")) return {Source::Kind::Group, cmd.flags.GetText("group")};
  return {};
}

// The fleet choices exclude each other and a device argument.
std::optional<std::string> fleetConflict(const cli::Command& cmd, const cli::Args& args) {
  const bool all = cmd.flags.GetBool("all");
  const bool group = cmd.flags.Changed("group");
  if (all && group) return "--all and --group cannot be used together";
  if ((all || group) && !args.empty()) {
    return std::string(all ? "--all" : "--group") + " cannot be used with a DEVICE_ID";
  }
  if (group && cmd.flags.GetText("group").empty()) return "Please provide a GROUP_ID for --group";
  return std::nullopt;
}

std::optional<cli::Refusal> checkLogSource(cli::Command& cmd, const cli::Args& args) {
  // With --json nothing but messages goes to standard output.
  const bool toStderr = cmd.flags.GetBool("json");
  auto refuse = [&](std::string line) { return cli::Refusal{std::move(line), toStderr}; };
  // Not the common login check: with --json its refusal goes to standard error too.
  if (auth::LoginRequired()) return refuse("login required");
  if (auto token = config::LoadAccessToken(config::CurrentEnv()); !token) return refuse(token.error());
  if (std::string scope = config::Profile("scope"); scope != "tenant") {
    return refuse("Invalid scope for logging: " + scope + ". Scope must be tenant");
  }
  if (auto conflict = fleetConflict(cmd, args)) return refuse(*conflict);
  if (sourceOf(cmd).kind == Source::Kind::Device &&
      !shared::SelectDevice(shared::DeviceCommand::ShowLogs, shared::InputsOf(cmd, args))) {
    return refuse(std::string(shared::MissingDeviceMessage(shared::DeviceCommand::ShowLogs)));
  }
  return std::nullopt;
}

bool colourWanted(const cli::Io& io) {
  const char* noColour = std::getenv("NO_COLOR");
  return (noColour == nullptr || *noColour == '\0') && io.outIsTerminal;
}

// What the client's threads share with the main thread. Held by the
// callbacks too, so it outlives a stream that could not be stopped in time.
struct Follow {
  static constexpr int kRunning = -1;

  Follow(std::shared_ptr<logs::StopWait> waiter, const cli::Io& io, bool json)
      : out(io.outFd), err(io.errFd), stop(std::move(waiter)), notes(json ? &err : &out) {}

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

  // After a message failed to go out.
  void WriteFailed(std::error_code error) {
    // The reader of a pipe has gone (`kesu show logs | head`): the user is done.
    if (error == std::errc::broken_pipe) {
      End(0);
    } else {
      End(1, "Error writing logs: " + error.message());
    }
  }

  logs::LineWriter out;
  logs::LineWriter err;
  std::shared_ptr<logs::StopWait> stop;
  logs::LineWriter* notes;  // the command's own lines
  std::atomic<int> status{kRunning};
};

// How messages become lines, shared by the delivery threads of all subscriptions.
struct Printer {
  std::string tenantPrefix;                 // "<tenantid>.", cut from subjects
  std::optional<std::string> device;        // the one device followed, if so
  std::set<std::string, std::less<>> only;  // when not empty: the devices to show
  std::mutex mutex;
  logs::LineFormat format;
  bool plain = false;  // one device, no options: the lead and the payload as they are
  bool timed = false;  // the lines show the time received
  std::string lead;
};

net::LogStreamEvents followEvents(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Printer>& printer) {
  net::LogStreamEvents events;
  // `more`: another message of the same subscription follows at once, so the
  // line may wait to go out with it (see LineWriter).
  events.message = [follow, printer](std::string_view subject, std::string_view payload, bool more) {
    if (follow->Ended()) return;
    if (printer->plain) {
      if (auto written = follow->out.WriteLine(printer->lead, payload, more); !written) {
        follow->WriteFailed(written.error());
      }
      return;
    }
    const auto received = printer->timed ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point();
    std::string_view from = subject;
    if (printer->device) {
      from = *printer->device;
    } else if (from.starts_with(printer->tenantPrefix)) {
      from.remove_prefix(printer->tenantPrefix.size());
    }
    if (!printer->only.empty() && !printer->only.contains(from)) {
      // Not shown; lines held for it must not wait for another message.
      if (auto written = more ? std::expected<void, std::error_code>() : follow->out.Flush(); !written) {
        follow->WriteFailed(written.error());
      }
      return;
    }
    std::lock_guard lock(printer->mutex);
    if (auto written = follow->out.WriteLine(printer->format.Format(from, payload, received), {}, more); !written) {
      follow->WriteFailed(written.error());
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

// The devices of the fleet view, with names where the hub knows them; the
// line to print and give up with when a group cannot be read.
std::expected<std::vector<logs::DeviceLabel>, std::string> fleetDevices(const Source& source, std::ostream& err) {
  // A listing stopped at its page limit is used as far as it goes, and said so.
  bool cut = false;
  auto sayCut = [&](size_t listed, std::string_view beyond) {
    if (!cut) return;
    err << "The device listing stopped at its limit of " << shared::kMaxListingPages << " pages (" << listed
        << " devices); devices beyond them " << beyond << std::endl;
  };
  if (source.kind == Source::Kind::Group) {
    auto devices = shared::GroupDevices(source.group, &cut);
    if (devices && !devices->empty()) {
      sayCut(devices->size(), "are left out");
      return std::move(*devices);
    }
    if (devices || devices.error().kind == shared::ListingError::Kind::NotFound) {
      // A group's name given in place of its identifier ends here too.
      return std::unexpected("No devices found in group " + source.group +
                             " (--group takes a group ID, as listed by kesu list groups)");
    }
    if (devices.error().kind == shared::ListingError::Kind::NoAnswer) return std::unexpected(devices.error().text);
    return std::unexpected("Error listing the devices of group " + source.group + ": " + devices.error().text);
  }
  auto names = shared::KnownDeviceNames(&cut);
  if (names) sayCut(names->size(), "are shown by identifier");
  if (!names && names.error().kind != shared::ListingError::Kind::NotFound) {
    // Identifiers serve as well; say why they are shown.
    err << "Device names are not available (" << names.error().text << "); showing device identifiers" << std::endl;
  }
  return names.value_or(std::vector<logs::DeviceLabel>{});
}

int followLogs(cli::Command& cmd, const cli::Args& args) {
  const std::string environment = config::CurrentEnv();
  // Read by the pre-run step already.
  const std::string token = config::KnownToken(environment, "accesstoken");
  const std::string tenantId = config::Profile("tenantid");
  const Source source = sourceOf(cmd);
  const bool json = cmd.flags.GetBool("json");
  std::ostream& notes = json ? cmd.Io().err : cmd.Io().out;

  auto printer = std::make_shared<Printer>();
  printer->tenantPrefix = tenantId + ".";
  std::vector<logs::DeviceLabel> devices;
  std::string deviceId;
  logs::LineOptions options{.timestamps = cmd.flags.GetBool("timestamps"), .json = json};
  options.escapeJsonControls = json && cmd.Io().outIsTerminal;
  if (source.kind == Source::Kind::Device) {
    // The pre-run step made sure a device is chosen.
    const auto chosen = shared::SelectDevice(shared::DeviceCommand::ShowLogs, shared::InputsOf(cmd, args));
    deviceId = chosen ? chosen->value : std::string();
    const bool deviceGiven = !args.empty() && args.front() == deviceId;
    options.lead = deviceGiven ? "Received a message: " : "Log Received: ";
    printer->device = deviceId;
    // The one name known without asking the hub: the stored default device's.
    const bool isDefault = deviceId == config::Profile("deviceid");
    devices.push_back({deviceId, isDefault ? config::Profile("devicename") : ""});
  } else {
    auto fleet = fleetDevices(source, cmd.Io().err);
    if (!fleet) {
      notes << fleet.error() << std::endl;
      return 1;
    }
    devices = std::move(*fleet);
    options.fleet = true;
    options.colour = !json && colourWanted(cmd.Io());
    options.escapeLabels = !json && cmd.Io().outIsTerminal;
  }
  printer->plain = !options.fleet && !options.timestamps && !options.json;
  printer->lead = options.lead;
  printer->timed = options.timestamps || options.json;
  printer->format = logs::LineFormat(options, devices);

  // Subjects to subscribe to; a large group is filtered out of the tenant's.
  std::vector<std::string> subjects;
  if (source.kind == Source::Kind::Device) {
    subjects.push_back(tenantId + "." + deviceId);
  } else if (source.kind == Source::Kind::Tenant) {
    subjects.push_back(tenantId + ".*");
  } else {
    std::vector<std::string> ids;
    for (const auto& device : devices) ids.push_back(device.id);
    auto plan = shared::SubjectsForDevices(tenantId, ids);
    if (plan.filtered) printer->only.insert(ids.begin(), ids.end());
    subjects = std::move(plan.subjects);
  }

  notes << "Connecting to Kesu Hub for logs..." << std::endl;
  // Before the client starts its threads, so that they inherit the blocked signals.
  auto waiter = logs::StopWait::Create();
  if (!waiter) {
    notes << "Error waiting for logs: " << waiter.error() << std::endl;
    return 1;
  }
  auto follow = std::make_shared<Follow>(std::move(*waiter), cmd.Io(), json);
  auto stream = net::ConnectLogStream(shared::LogBrokerAddress(environment), token, followEvents(follow, printer));
  if (!stream) {
    notes << "Error connecting to NATS: " << stream.error() << std::endl;
    return 1;
  }
  notes << "Connected to Kesu Hub!" << std::endl;

  // From here on the delivery threads write too: every line goes through the writers.
  size_t listening = 0;
  for (const auto& subject : subjects) {
    if (auto subscribed = (*stream)->Subscribe(subject); !subscribed) {
      (void)follow->err.WriteLine("Cannot listen for logs on " + subject + ": ", subscribed.error());
    } else {
      ++listening;
    }
  }
  // One device keeps waiting whatever happened to its subject; a fleet view
  // with nothing left to listen to ends.
  if (source.kind != Source::Kind::Device && listening == 0) {
    follow->End(1);
    stream->reset();
    return follow->status;
  }
  const std::string tenant = " in tenant: " + config::Profile("tenantname");
  switch (source.kind) {
    case Source::Kind::Device:
      (void)follow->notes->WriteLine("Listening for logs, device id: " + deviceId + tenant);
      break;
    case Source::Kind::Tenant:
      (void)follow->notes->WriteLine("Listening for logs of all devices" + tenant);
      break;
    case Source::Kind::Group:
      (void)follow->notes->WriteLine("Listening for logs of " + std::to_string(devices.size()) +
                                     (devices.size() == 1 ? " device" : " devices") + " of group " + source.group +
                                     tenant);
      break;
  }

  const int stopSignal = follow->stop->Wait();
  follow->End(0);  // stopped by a signal, unless something else ended it first
  stream->reset();
  (void)follow->out.Flush();  // messages received before the end, held for a batch
  const int status = follow->status;
  follow.reset();
  // Interrupted: the connection is closed; end as the signal's default would.
  if (stopSignal != 0) logs::EndBySignal(stopSignal, cmd.Io().out, cmd.Io().err);
  return status;
}

}  // namespace

CommandPtr newLogsCommand() {
  auto cmd = std::make_unique<cli::Command>("logs [DEVICE_ID]", "diplay logs for a device");
  cmd->flags.Bool("all", 0, false, "follow the logs of every device of the tenant");
  cmd->flags
      .Text("group", 0, "",
            "follow the logs of the devices of group GROUP_ID (devices added to the group later are not "
            "followed)")
      .Completes(shared::GroupIds());
  cmd->flags.Bool("timestamps", 0, false, "prefix each line with the time it was received (RFC 3339, UTC)");
  cmd->flags.Bool("json", 0, false, "print one JSON object per message (device, name, time, message) and nothing else");
  // A DEVICE_ID is offered only where one may stand: not beside --all or --group.
  cmd->completeArgs = [deviceIds = cli::CompleteArgs({shared::DeviceIds()})](
                          const cli::Command& self, const cli::Args& args, const std::string& toComplete) {
    if (sourceOf(self).kind != Source::Kind::Device) return cli::Completion{{}, true};
    return deviceIds(self, args, toComplete);
  };
  cmd->preRun = checkLogSource;
  cmd->usesNetwork = true;
  cmd->run = followLogs;
  return cmd;
}

}  // namespace kesu::cmd::show
