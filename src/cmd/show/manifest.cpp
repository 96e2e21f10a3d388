// `kesu show manifest IMAGE:TAG [SHA256]`: the manifest (or index) of a
// registry image, as the hub sends it.
#include <ostream>

#include "cli/answer.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/image_reference.hpp"
#include "cmd/shared/record_output.hpp"
#include "hub/escape.hpp"

namespace kesu::cmd::show {

namespace {

// showManifest reads the first argument untested, and the second whenever the count is not one.
// The limits of one and two enforced here are what make both reads valid.
std::optional<cli::Refusal> checkManifest(cli::Command&, const cli::Args& args) {
  if (args.empty() || args.size() > 2) return cli::Refusal{"Usage: kesu-cli show manifest [IMAGE_NAME[:TAG]] [SHA256]"};
  return std::nullopt;
}

int showManifest(cli::Command& self, const cli::Args& args, const cli::RecordOutput& records) {
  std::ostream& out = self.Io().out;
  const shared::RegistryReference reference = shared::SplitRegistryReference(args.front());
  // A reference without a tag ends the command with status 1 before any request is sent, whether
  // or not a SHA256 follows it.
  if (!reference.hasTag) {
    out << "Invalid image name format. Expected IMAGE_NAME[:TAG]\n";
    return 1;
  }
  // With a SHA256 the tag is required but not sent.
  const std::string query = args.size() == 1 ? hub::FormEncode({{"repository", reference.name}, {"tag", reference.tag}})
                                             : hub::FormEncode({{"repository", reference.name}, {"sha", args[1]}});
  // The answer is held in a variable because a 401 needs its own line before the general rules
  // apply. The test of the answer itself comes first, since a request that failed has no status to
  // read; that case goes on to PrintAnswer.
  auto answer = hub::Request({.method = "GET", .path = "/api/registries/repositories/images/manifest?" + query});
  if (answer && answer->status == 401) {
    out << "Unauthorized.\n";
    return 1;
  }
  // Only 200 prints the body, as JSON. A 401 has already returned above, so the last rule covers
  // the remaining statuses.
  return cli::ReportedStatus(cli::PrintAnswer(
      out, answer, {{200, "", cli::Body::Json}, {cli::kOtherStatus, "Manifest not found"}}, nullptr, &records));
}

}  // namespace

CommandPtr newManifestCommand() {
  auto cmd =
      std::make_unique<cli::Command>("manifest [IMAGE_NAME[:TAG]] [SHA256]", "Gets the manifest of a container image");
  cmd->longHelp =
      "Show the manifest of a container image in the Kesu Hub. The image name should be in the format "
      "IMAGE_NAME[:TAG]. If no tag is specified, the latest tag will be used.\n\tIf the manifest returned is and "
      "index, it will contain the list of all images in the repository. This commmand can be used to retrieve the "
      "manifest of a specific image in the repository by\n\tusing the SHA256 has as the second argument.";
  cmd->completeArgs = cli::CompleteArgs({shared::ImageReferences()});
  cmd->needsLogin = true;
  cmd->preRun = checkManifest;
  // The handler is handed over here instead of being assigned to run, because it takes the record
  // output as a third parameter.
  shared::PrintsRecords(*cmd, shared::HubLayout(), shared::Answers::Record, showManifest);
  return cmd;
}

}  // namespace kesu::cmd::show
