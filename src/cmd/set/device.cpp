#include <ostream>

#include "cli/terminal.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/config_write.hpp"
#include "cmd/shared/device_lookup.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "config/config.hpp"
#include "hub/answer_text.hpp"
#include "hub/records.hpp"
#include "model/device_records.hpp"

namespace kesu::cmd::set {

namespace {

using shared::DeviceChoice;

std::optional<cli::Refusal> checkChoice(cli::Command& cmd, const cli::Args&) {
  const bool hasId = !cmd.flags.GetText("id").empty();
  const bool hasName = !cmd.flags.GetText("name").empty();
  if (!hasId && !hasName) return cli::Refusal{"Device ID or Name is required"};
  if (hasId && hasName) return cli::Refusal{"Please provide either Device ID or Name"};
  return std::nullopt;
}

int setDevice(cli::Command& cmd, const cli::Args&) {
  std::ostream& out = cmd.Io().out;
  const std::string& name = cmd.flags.GetText("name");
  const DeviceChoice choice = name.empty() ? DeviceChoice{DeviceChoice::By::Id, cmd.flags.GetText("id")}
                                           : DeviceChoice{DeviceChoice::By::Name, name};
  auto answer = shared::LookupDevice(choice, hub::kCacheControl | hub::kAuthorization);
  if (!answer) {
    out << answer.error().Message() << '\n';
    return cli::kReportedFailure;
  }
  if (answer->bodyError) {
    out << hub::TrimErrorString(*answer->bodyError) << '\n';
    return cli::kReportedFailure;
  }
  auto details = hub::DecodeJson<model::DeviceDetails>(answer->body);
  if (!details || details->Id.empty()) {
    out << "Error device does not exist\n";
    return cli::kReportedFailure;
  }
  const std::string env = config::CurrentEnv();
  config::SetEnvValue(env, "deviceid", details->Id);
  config::SetEnvValue(env, "devicename", details->Name);
  // Nothing was set when the file could not be written.
  if (!shared::ReportConfigWrite(cmd.Io().err, config::Save())) return cli::kReportedFailure;
  out << "DeviceId:" << cli::ShownOnTerminal(cmd.Io(), details->Id) << " ("
      << cli::ShownOnTerminal(cmd.Io(), details->Name) << ") has been set in default configuration.\n";
  return 0;
}

}  // namespace

CommandPtr newDeviceCommand() {
  auto cmd = std::make_unique<cli::Command>("device [flags]", "Set default device in config");
  cmd->flags.Text("id", 'i', "", "Device ID").Completes(shared::DeviceIds());
  cmd->flags.Text("name", 'n', "", "Device Name").Completes(shared::DeviceNames());
  cmd->needsLogin = true;
  cmd->preRun = checkChoice;
  cmd->run = setDevice;
  return cmd;
}

}  // namespace kesu::cmd::set
