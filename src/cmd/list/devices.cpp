#include "cache/fleet_cache.hpp"
#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/record_output.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"

namespace kesu::cmd::list {

namespace {

constexpr const char* kGroupRequired = "Group ID is required. Please add Group ID to the command.";

// At most one argument, the GROUP_ID; it selects the group listing with or
// without --in_group, which only makes it mandatory.
std::optional<std::string> checkArgs(const cli::Command&, const cli::Args& args) {
  if (args.size() > 1) return "unexpected arguments: " + args[1];
  return std::nullopt;
}

std::optional<cli::Refusal> checkGroup(cli::Command& cmd, const cli::Args& args) {
  if (cmd.flags.GetBool("in_group") && args.empty()) return cli::Refusal{kGroupRequired};
  return std::nullopt;
}

// "/api/devices?..." or "/api/groups/<id>/devices?...", the filter first when there is one.
std::string listingPath(const cli::Command& cmd, const cli::Args& args) {
  std::string path = args.empty() ? "/api/devices?" : "/api/groups/" + hub::PathEscape(args.front()) + "/devices?";
  const std::string& filter = cmd.flags.GetText("filter");
  if (!filter.empty()) path += "filter=" + hub::QueryEscape(filter) + "&";
  path += "index=" + std::to_string(cmd.flags.GetInt("index"));
  path += "&pageSize=" + std::to_string(cmd.flags.GetInt("page_size"));
  return path;
}

int listDevices(cli::Command& cmd, const cli::Args& args, const cli::RecordOutput& records) {
  std::ostream& out = cmd.Io().out;
  auto answer = hub::Request({.method = "GET", .path = listingPath(cmd, args)});
  const bool listed =
      cli::PrintAnswer(out, answer, cli::ListingRules("No devices Found.", "No devices found"), nullptr, &records);
  // The whole tenant's fleet in one page replaces the cache entry; any other page updates it.
  const bool whole = args.empty() && cmd.flags.GetText("filter").empty() && cmd.flags.GetInt("index") <= 1;
  cache::RememberPage(cache::Set::Devices, answer, whole, cmd.flags.GetInt("page_size"));
  return cli::ReportedStatus(listed);
}

}  // namespace

CommandPtr newDevicesCommand() {
  auto cmd = std::make_unique<cli::Command>("devices [GROUP_ID]", "List devices in a given group or tenant");
  cmd->longHelp = "This command lists devices in a given group or tenant";
  cmd->flags.Int("index", 'i', 1, "Start index for the group list");
  cmd->flags.Int("page_size", 'p', 20, "Total items returned list of groups");
  cmd->flags.Bool("in_group", 'g', false, "list devices in group");
  cmd->flags.Text("filter", 'f', "", "Performs a 'contains' filter on devices by name");
  cmd->completeArgs = cli::CompleteArgs({shared::GroupIds()});
  cmd->argCheck = checkArgs;
  cmd->needsLogin = true;
  cmd->preRun = checkGroup;
  shared::PrintsRecords(*cmd, shared::DeviceRecords(), shared::Answers::Listing, listDevices);
  return cmd;
}

}  // namespace kesu::cmd::list
