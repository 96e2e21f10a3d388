// `kesu rollout show ID`: a rollout's plan line, each wave's counts and every
// device that did not end ok, from its journal.
#include <ostream>

#include "cmd/commands.hpp"
#include "cmd/rollout/read_back.hpp"
#include "cmd/rollout/report.hpp"

namespace kesu::cmd::rollout {
namespace {

// The devices not settled, each with its latest end (not started when none).
std::vector<std::pair<size_t, DeviceEnd>> devicesNotOk(const JournalState& journal) {
  std::vector<std::pair<size_t, DeviceEnd>> found;
  for (size_t i = 0; i < journal.plan.devices.size(); ++i) {
    const auto& end = journal.devices[i];
    if (end && Settled(end->result)) continue;
    found.emplace_back(i, end ? *end : DeviceEnd{.index = i, .result = Result::NotStarted});
  }
  return found;
}

// The records of -o and --jq: the devices that did not end ok, as --json
// shows them.
int showRecords(cli::Command& cmd, const JournalState& journal, const cli::RecordOutput& output) {
  std::string records = "[";
  for (const auto& [index, end] : devicesNotOk(journal)) {
    records += (records.size() > 1 ? "," : "") + DeviceJson(journal.plan, end);
  }
  return PrintJournalRecords(cmd, records + "]", output);
}

int show(cli::Command& cmd, const cli::Args& args, const cli::RecordOutput* formatted) {
  cli::Io& io = cmd.Io();
  const bool json = cmd.flags.GetBool("json");
  auto journal = JournalOf(args[0]);
  if (!journal) {
    (json || formatted != nullptr ? io.err : io.out) << journal.error() << std::endl;
    return 1;
  }
  if (formatted != nullptr) return showRecords(cmd, *journal, *formatted);
  const Plan& plan = journal->plan;
  const auto counts = CountResults(*journal);
  const std::string state = StateText(*journal);
  const bool escape = io.outIsTerminal;
  if (json) {
    io.out << "{\"event\":\"plan\",\"rollout\":\"" << plan.id << "\",\"devices\":" << plan.devices.size()
           << ",\"target\":" << JsonString(TargetText(plan.target)) << ",\"started\":\"" << plan.started
           << "\",\"state\":\"" << state << "\",\"ok\":" << counts.ok << ",\"failed\":" << counts.failed
           << ",\"notStarted\":" << counts.notStarted << "}\n";
  } else {
    io.out << PlanLine(plan) << '\n';
  }
  for (int wave = 1; wave <= plan.Waves(); ++wave) {
    const auto waveCounts = CountWave(*journal, wave);
    if (json) {
      io.out << "{\"event\":\"wave\",\"rollout\":\"" << plan.id << "\",\"wave\":" << wave << ",\"ok\":" << waveCounts.ok
             << ",\"failed\":" << waveCounts.failed << ",\"notStarted\":" << waveCounts.notStarted << "}\n";
    } else {
      io.out << "Wave " << wave << " of " << plan.Waves() << ": " << waveCounts.ok << " ok, "
             << (waveCounts.unchanged != 0 ? std::to_string(waveCounts.unchanged) + " unchanged, " : std::string())
             << waveCounts.failed << " failed, " << waveCounts.notStarted << " not started\n";
    }
  }
  for (const auto& [index, end] : devicesNotOk(*journal)) {
    io.out << (json ? DeviceJson(plan, end) : DeviceLine(plan.devices[index], end, escape)) << '\n';
  }
  if (!json) {
    io.out << SummaryLine(plan.id, state, counts.ok, counts.failed, counts.notStarted, counts.unchanged) << '\n';
  }
  io.out << std::flush;
  return 0;
}

}  // namespace

CommandPtr newShowCommand() {
  auto cmd = std::make_unique<cli::Command>("show ID", "Shows a rollout's plan, its waves and the devices not ok");
  cmd->flags.Bool("json", 0, false, "JSON lines");
  cmd->argCheck = cli::ExactArgs(1);
  PrintsJournalRecords(
      *cmd,
      {{cli::MemberColumn("DEVICE", "device"), cli::MemberColumn("NAME", "name"), cli::MemberColumn("WAVE", "wave"),
        cli::MemberColumn("RESULT", "result"), cli::MemberColumn("REASON", "error")},
       "device"},
      show);
  return cmd;
}

}  // namespace kesu::cmd::rollout
