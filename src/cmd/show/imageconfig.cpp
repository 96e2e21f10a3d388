// `kesu show imageconfig REPOSITORY SHA256`: the configuration document of
// one registry image, as the hub sends it.
#include <ostream>

#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/record_output.hpp"
#include "hub/escape.hpp"

namespace kesu::cmd::show {

namespace {

int showImageConfig(cli::Command& cmd, const cli::Args& args, const cli::RecordOutput& records) {
  std::ostream& out = cmd.Io().out;
  // Checked here rather than before the run step because the help follows the line.
  if (args.size() != 2) {
    out << "Error: You must provide a repository and an image SHA256.\n";
    cmd.PrintHelp(out);
    return 1;
  }
  const std::string query = hub::FormEncode({{"repository", args[0]}, {"sha", args[1]}});
  auto answer = hub::Request({.method = "GET", .path = "/api/registries/repositories/images/config?" + query});
  return cli::ReportedStatus(cli::PrintAnswer(
      out, answer, {{404, "Device not found"}, {cli::kOtherStatus, "", cli::Body::Json}}, nullptr, &records));
}

}  // namespace

CommandPtr newImageConfigCommand() {
  auto cmd = std::make_unique<cli::Command>("imageconfig [repository] [image_sha256]",
                                            "Returns the image configuration for a given repository and image SHA256");
  cmd->completeArgs = cli::CompleteArgs({shared::Repositories()});
  cmd->needsLogin = true;
  shared::PrintsRecords(*cmd, shared::HubLayout(), shared::Answers::Record, showImageConfig);
  return cmd;
}

}  // namespace kesu::cmd::show
