// `kesu show imageconfig REPOSITORY SHA256`: the configuration document of
// one registry image, as the hub sends it.
#include <iostream>

#include "auth/auth.hpp"
#include "cmd/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "hub/escape.hpp"

namespace kesu::cmd::show {

namespace {

int showImageConfig(cli::Command& cmd, const cli::Args& args) {
  // Checked here rather than before the run step because the help follows the line.
  if (args.size() != 2) {
    std::cout << "Error: You must provide a repository and an image SHA256.\n";
    cmd.PrintHelp(std::cout);
    return 1;
  }
  const std::string query = hub::FormEncode({{"repository", args[0]}, {"sha", args[1]}});
  auto answer = hub::Request(hub::HttpVerb::Get, "/api/registries/repositories/images/config?" + query);
  return cli::ReportedStatus(PrintAnswer(answer, {{404, "Device not found"}, {kOtherStatus, "", Body::Json}}));
}

}  // namespace

CommandPtr newImageConfigCommand() {
  auto cmd = std::make_unique<cli::Command>("imageconfig [repository] [image_sha256]",
                                            "Returns the image configuration for a given repository and image SHA256");
  cmd->completeArgs = cli::CompleteArgs({shared::Repositories()});
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = showImageConfig;
  return cmd;
}

}  // namespace kesu::cmd::show
