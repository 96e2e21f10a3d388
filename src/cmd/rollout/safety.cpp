/*
 * Guards a rollout on both sides of the POST and prepares its undo. Flags become options first;
 * from these and the plan two callbacks are built. The first reads what a device runs, ends the
 * device early if nothing would change, and hands back the old set. The second takes the devices
 * of a wave that went well, follows their logs and may turn some into failures. The undo selection
 * later works from the journal, using the recorded result, status, health and previous set to
 * choose devices and bodies.
 */
#include "cmd/rollout/safety.hpp"

#include <memory>

#include "cmd/rollout/running_set.hpp"
#include "cmd/shared/log_source.hpp"
#include "config/config.hpp"
#include "hub/records.hpp"

namespace kesu::cmd::rollout {

namespace {

// Compared with the health text in the journal, so it has to match what HealthName gives for
// Health::Failed, or undo would skip those devices.
constexpr std::string_view kFailedHealth = "failed";

// What is recorded as the previous set when the read gave none: null.
constexpr const char* kNoPreviousSet = "null";

}  // namespace

void AddSafetyFlags(cli::Command& cmd) {
  cmd.flags.Text("watch", 0, "0", "after each wave, follow the devices' logs this long (60s, 5m) before going on");
  cmd.flags.Text("fail-on", 0, "",
                 "a device whose log line matches this regular expression fails (with --watch; may be repeated)");
  cmd.flags.Bool("require-logs", 0, false, "a device that logs nothing during the watch fails (with --watch)");
  cmd.flags.Bool("force", 0, false, "send to devices that run the container set already");
}

std::expected<void, std::string> ReadSafetyOptions(const cli::Command& cmd, Options& options) {
  auto watch = ParseDuration(cmd.flags.GetText("watch"));
  if (!watch) return std::unexpected("invalid --watch: " + watch.error());
  options.watch = *watch;
  options.watchText = cmd.flags.GetText("watch");
  options.failOn = cmd.flags.GetTexts("fail-on");
  options.requireLogs = cmd.flags.GetBool("require-logs");
  options.force = cmd.flags.GetBool("force");
  // Without a watch the dependent flags are refused, and the pattern and scope checks below are
  // skipped.
  if (options.watch.count() == 0) {
    if (!options.failOn.empty()) return std::unexpected("--fail-on needs --watch");
    if (options.requireLogs) return std::unexpected("--require-logs needs --watch");
    return {};
  }
  // Compiled here just to report a bad pattern early; HealthGateStep compiles the patterns again
  // for use.
  if (auto patterns = LogPatterns::Compile(options.failOn); !patterns) return std::unexpected(patterns.error());
  if (auto refused = WatchScopeRefusal(options)) return std::unexpected(*refused);
  return {};
}

std::optional<std::string> WatchScopeRefusal(const Options& options) {
  if (options.watch.count() == 0) return std::nullopt;
  if (std::string scope = config::Profile("scope"); scope != "tenant") {
    return "Invalid scope for logging: " + scope + ". Scope must be tenant";
  }
  return std::nullopt;
}

// The result refers into `plan` or `device`, so it must not outlive them.
const std::string& BodyOf(const Plan& plan, const PlannedDevice& device) {
  return device.body.empty() ? plan.body : device.body;
}

// Both callbacks hold `plan` by reference, so it must outlive the returned step.
PreStep RunningSetStep(const Plan& plan) {
  // The plan's own set is decoded once; a device's own body when it is read.
  auto planned = std::make_shared<model::ContainerSetRequest>(
      hub::DecodeJson<model::ContainerSetRequest>(plan.body).value_or(model::ContainerSetRequest{}));
  PreStep step;
  step.request = [&plan](const PlannedDevice& device) -> std::optional<net::HttpRequest> {
    hub::HubRequest request = RunningSetRequest(device.id);
    request.address = plan.serverUrl + request.path;
    return hub::HttpRequestOf(request);
  };
  step.judge = [&plan, planned](const PlannedDevice& device, const Answer& answer) {
    model::ContainerSetRequest own;
    if (!device.body.empty()) {
      own = hub::DecodeJson<model::ContainerSetRequest>(device.body).value_or(model::ContainerSetRequest{});
    }
    const auto check = CheckRunningSet(answer, device.body.empty() ? *planned : own, plan.options.force);
    PreStep::Verdict verdict;
    if (check.unchanged) verdict.end = Result::Unchanged;
    // RestoreBody rejects the text null, as it is neither object nor array, so SelectUndo lists
    // such a device as unknown.
    verdict.previous = check.previous.value_or(kNoPreviousSet);
    return verdict;
  };
  return step;
}

std::expected<WaveGate, std::string> HealthGateStep(const Plan& plan, WatchWait wait,
                                                    std::function<void(const std::string&)> note) {
  if (plan.options.watch.count() == 0) return WaveGate();
  auto patterns = LogPatterns::Compile(plan.options.failOn);
  if (!patterns) return std::unexpected(patterns.error());
  HealthGate gate{.watch = plan.options.watch,
                  .watchText = plan.options.watchText,
                  .failOn = plan.options.failOn,
                  .requireLogs = plan.options.requireLogs};
  LogBrokerAccess access{.address = shared::LogBrokerAddress(plan.environment),
                         .token = config::Profile("accesstoken"),
                         .tenantId = plan.tenantId};
  // `plan` is held by reference and must outlive the gate; the patterns, token and other settings
  // are copies fixed when the gate is built.
  return [&plan, gate, patterns = *patterns, access, wait = std::move(wait), note = std::move(note)](
             int, const std::vector<DeviceEnd>& ok) {
    GateVerdict verdict;
    if (ok.empty()) return verdict;
    std::vector<std::string> ids;
    ids.reserve(ok.size());
    for (const auto& end : ok) ids.push_back(plan.devices[end.index].id);
    note("Watching the logs of " + std::to_string(ids.size()) + (ids.size() == 1 ? " device" : " devices") + " for " +
         gate.watchText);
    const WatchResult watched = WatchHealth(ids, gate, patterns, access, wait);
    // Verdicts are matched by position, which works because `ids` was filled in the order of `ok`.
    for (size_t i = 0; i < ok.size(); ++i) {
      DeviceEnd end = ok[i];
      const HealthVerdict& health = watched.verdicts[i];
      end.health = HealthName(health.health);
      // The copied status stays as it was, so a device that took the POST with 201 and then failed
      // its watch can still be recognised by SelectUndo.
      if (health.health == Health::Failed) {
        end.result = Result::Failed;
        end.error = health.reason;
        end.logLine = health.line;
      }
      verdict.changed.push_back(std::move(end));
    }
    // Set after the loop, so the devices' verdicts are handed back even when the watch itself
    // failed.
    if (watched.failure) verdict.stop = *watched.failure;
    return verdict;
  };
}

UndoSelection SelectUndo(const JournalState& journal) {
  UndoSelection selection;
  for (size_t i = 0; i < journal.devices.size(); ++i) {
    const auto& end = journal.devices[i];
    if (!end) continue;
    // These devices took the new set: either they ended well, or they answered 201 and failed the
    // watch. One that failed with status 500 is left out.
    const bool replaced = end->result == Result::Ok ||
                          (end->result == Result::Failed && end->status == 201 && end->health == kFailedHealth);
    if (!replaced) continue;
    PlannedDevice device = journal.plan.devices[i];
    // Undo puts the devices into one wave, whatever wave they had before.
    device.wave = 1;
    auto body = end->previous ? RestoreBody(*end->previous) : std::nullopt;
    if (!body) {
      selection.unknown.push_back(std::move(device));
      continue;
    }
    // Even an empty recorded set gives a non-empty body, so BodyOf picks it instead of falling
    // back to the plan's.
    device.body = std::move(*body);
    selection.devices.push_back(std::move(device));
  }
  return selection;
}

}  // namespace kesu::cmd::rollout
