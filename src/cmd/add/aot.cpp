// `kesu add aot IMAGE:TAG`: asks the hub to compile a registry image ahead of
// time for the one target given by the flags.
#include <iostream>

#include "auth/auth.hpp"
#include "cmd/commands.hpp"
#include "cmd/registry/aot_request.hpp"
#include "cmd/registry/image_reference.hpp"
#include "cmd/shared/fleet_values.hpp"

namespace kesu::cmd::add {

namespace {

// Runs before addAot, which relies on it: args.front() there needs the one argument checked here.
// The login is tested first, so a user who is not logged in hears about that before any mistake in
// the arguments. An empty optional lets the command go on.
std::optional<cli::Refusal> checkAot(cli::Command& cmd, const cli::Args& args) {
  if (auto refusal = auth::LoginCheck()) return refusal;
  if (args.size() != 1) {
    cmd.PrintHelp(std::cout);
    return cli::Refusal{"Invalid number of arguments. Expected IMAGE_NAME[:TAG]"};
  }
  // The other three flags are not tested, since their defaults (false and 0) are values that can
  // be sent as they are.
  for (const char* flag : {"cpu", "target", "targetAbi"}) {
    if (cmd.flags.GetText(flag).empty()) {
      return cli::Refusal{"--cpuVariant, --architectureType, and --targetAbi must be specified"};
    }
  }
  return std::nullopt;
}

int addAot(cli::Command& cmd, const cli::Args& args) {
  const registry::ImageReference reference = registry::SplitImageReference(args.front());
  // A name without a tag ends here, before anything is sent to the hub.
  if (!reference.hasTag) {
    std::cout << "Invalid image name format. Expected IMAGE_NAME[:TAG]\n";
    return cli::kReportedFailure;
  }
  model::AotConfig target;
  target.CPU = cmd.flags.GetText("cpu");
  target.Target = cmd.flags.GetText("target");
  target.TargeAbi = cmd.flags.GetText("targetAbi");
  target.Xip = cmd.flags.GetBool("xip");
  target.HeapSize = cmd.flags.GetInt("heapSize");
  target.StackSize = cmd.flags.GetInt("stackSize");
  const model::AotRequest request = model::MakeAotRequest(reference.name, reference.tag, target);
  auto answer = registry::RequestAot(request);
  // This covers only a request that brought no answer. An answer with an error status passes on
  // and is reported below with its body.
  if (!answer) {
    std::cout << answer.error() << '\n';
    return cli::kReportedFailure;
  }
  // The lines below print the values of the request that was sent, not the flags as typed.
  const char* xip = registry::TrueFalse(request.Xip);
  if (answer->status == 200) {
    std::cout << "AOT configuration: Architecture: " << request.Target << ", CPUVariant: " << request.Cpu
              << " TargetAbi: " << request.TargetAbi << " Xip: " << xip
              << " successfully created and pushed to the container registry\n";
  } else {
    std::cout << "AOT configuration: Target: " << request.Target << ", CPU: " << request.Cpu
              << " TargetAbi: " << request.TargetAbi << " Xip: " << xip << " failed with error: " << answer->body
              << '\n';
  }
  // Only 200 counts as success, matching the choice of message above; a 201 would print the
  // failure line and return a failing status.
  return cli::ReportedStatus(answer->status == 200);
}

}  // namespace

// The flag names are repeated as plain strings in checkAot and addAot, so a rename has to be made
// in all of these places.
CommandPtr newAotCommand() {
  auto cmd = std::make_unique<cli::Command>("aot [IMAGE_NAME[:TAG]]",
                                            "Add an AOT (Ahead of Time) compilation to a repository image");
  cmd->flags.Text("cpu", 'c', "", "Device cpu type");
  cmd->flags.Text("target", 't', "", "Device architecture type");
  cmd->flags.Text("targetAbi", 'a', "", "Device target ABI");
  cmd->flags.Bool("xip", 'x', false, "XIP (Execute In Place) enabled");
  cmd->flags.Int("stackSize", 's', 0, "Stack size in bytes");
  cmd->flags.Int("heapSize", 'p', 0, "Heap size in bytes");
  cmd->completeArgs = cli::CompleteArgs({shared::ImageReferences()});
  cmd->preRun = checkAot;
  cmd->run = addAot;
  return cmd;
}

}  // namespace kesu::cmd::add
