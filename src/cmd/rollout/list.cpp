// `kesu rollout list`: the rollouts of the current environment and tenant,
// newest first, from their journals.
#include <ostream>

#include "cli/terminal.hpp"
#include "cmd/commands.hpp"
#include "cmd/rollout/read_back.hpp"

namespace kesu::cmd::rollout {
namespace {

// {"rollout":ID,"state":STATE,"ok":N,"total":N,"started":TIME,"target":TARGET}
std::string recordOf(const ListedJournal& listed) {
  // The total comes from the plan and not from the results, so devices the rollout never reached
  // still count: 3 ok out of 10 planned gives ok 3, total 10.
  const Counts counts = CountResults(listed.journal);
  const Plan& plan = listed.journal.plan;
  return "{\"rollout\":" + JsonString(listed.id) + ",\"state\":" + JsonString(StateText(listed.journal)) +
         ",\"ok\":" + std::to_string(counts.ok) + ",\"total\":" + std::to_string(plan.devices.size()) +
         ",\"started\":" + JsonString(plan.started) + ",\"target\":" + JsonString(TargetText(plan.target)) + "}";
}

// ID, state, ok/total, start time and target, in columns.
std::string lineOf(const ListedJournal& listed, bool escape) {
  const Counts counts = CountResults(listed.journal);
  const std::string state = StateText(listed.journal);
  const std::string target = TargetText(listed.journal.plan.target);
  const std::string okTotal = std::to_string(counts.ok) + "/" + std::to_string(listed.journal.plan.devices.size());
  // The state is padded to 17 characters so that the columns after it line up: "complete" gets 9
  // spaces. The size test keeps a longer state from wrapping the unsigned subtraction into a huge
  // count.
  return listed.id + "  " + state + std::string(state.size() < 17 ? 17 - state.size() : 0, ' ') + "  " + okTotal +
         "  " + listed.journal.plan.started + "  " + (escape ? cli::EscapeControls(target) : target);
}

// A null `formatted` means plain printing, one line for each rollout as it is reached; otherwise
// the records are gathered into one array and formatted together after the loop.
int list(cli::Command& cmd, const cli::Args&, const cli::RecordOutput* formatted) {
  cli::Io& io = cmd.Io();
  const bool json = cmd.flags.GetBool("json");
  std::string records = "[";
  for (const auto& listed : Journals()) {
    if (!Ours(listed.journal)) continue;
    if (formatted != nullptr) {
      // A size above 1 means a record already follows the opening bracket, so a comma is due; with
      // no rollouts the array closes as [].
      records += (records.size() > 1 ? "," : "") + recordOf(listed);
    } else {
      io.out << (json ? recordOf(listed) : lineOf(listed, io.outIsTerminal)) << '\n';
    }
  }
  if (formatted != nullptr) return PrintJournalRecords(cmd, records + "]", *formatted);
  io.out << std::flush;
  return 0;
}

}  // namespace

CommandPtr newListCommand() {
  auto cmd = std::make_unique<cli::Command>("list", "Lists the rollouts of the current environment and tenant");
  cmd->flags.Bool("json", 0, false, "one JSON object per rollout");
  cmd->argCheck = cli::NoArgs();
  // The second name of each column is a key that recordOf writes, so the two must change together.
  PrintsJournalRecords(*cmd,
                       {{cli::MemberColumn("ROLLOUT", "rollout"), cli::MemberColumn("STATE", "state"),
                         cli::MemberColumn("OK", "ok"), cli::MemberColumn("TOTAL", "total"),
                         cli::MemberColumn("STARTED", "started"), cli::MemberColumn("TARGET", "target")},
                        "rollout"},
                       list);
  return cmd;
}

}  // namespace kesu::cmd::rollout
