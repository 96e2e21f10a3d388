// The rollout's safety steps as the engine takes them: before each POST the
// device's container set is read (a device that runs the set already is left
// alone, and what it ran is kept for an undo); after each wave, the health
// gate follows the wave's devices' logs.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cmd/rollout/engine.hpp"
#include "cmd/rollout/health_gate.hpp"
#include "cmd/rollout/journal.hpp"

namespace kesu::cmd::rollout {

// --watch, --fail-on, --require-logs and --force.
void AddSafetyFlags(cli::Command& cmd);
// Reads them into `options`; the error is the line that refuses the start,
// before anything is sent.
std::expected<void, std::string> ReadSafetyOptions(const cli::Command& cmd, Options& options);

// A health gate follows the tenant's log subjects: refused for a login of
// another scope, with the line `show logs` gives.
std::optional<std::string> WatchScopeRefusal(const Options& options);

// The body `device` is sent: its own (an undo's) or the plan's.
const std::string& BodyOf(const Plan& plan, const PlannedDevice& device);

// Reads each device's container set before its POST.
PreStep RunningSetStep(const Plan& plan);

// The health gate of the plan, or an empty gate when the plan has none;
// `note` shows a line of the command's own. The error: a stored pattern
// that does not compile.
std::expected<WaveGate, std::string> HealthGateStep(const Plan& plan, WatchWait wait,
                                                    std::function<void(const std::string&)> note);

// Undo: the devices of a rollout whose container set it replaced (ended ok,
// or failed by the health gate after the hub accepted the set), each with
// the body that sends its previous set back; those whose previous set is
// unknown apart. Unchanged devices and devices that failed otherwise are
// left alone.
struct UndoSelection {
  std::vector<PlannedDevice> devices;  // in plan order, wave 1, each with its body
  std::vector<PlannedDevice> unknown;
};
UndoSelection SelectUndo(const JournalState& journal);

}  // namespace kesu::cmd::rollout
