// `kesu list images REPOSITORY`: the images of one registry repository.
#include "cache/fleet_cache.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/name_listing.hpp"
#include "cmd/shared/record_output.hpp"
#include "hub/escape.hpp"

namespace kesu::cmd::list {

namespace {

std::optional<cli::Refusal> checkImages(cli::Command&, const cli::Args& args) {
  if (args.empty()) return cli::Refusal{"Repository name required"};
  return std::nullopt;
}

}  // namespace

CommandPtr newImagesCommand() {
  auto cmd = std::make_unique<cli::Command>("images [repository]", "List the images in a given repo");
  cmd->needsLogin = true;
  cmd->completeArgs = cli::CompleteArgs({shared::Repositories()});
  cmd->preRun = checkImages;
  auto run = [](cli::Command& self, const cli::Args& args, const cli::RecordOutput& records) {
    const std::string query = hub::FormEncode({{"repository", args.front()}});
    auto tags = shared::PrintNameListing(self.Io().out, "/api/registries/repositories/images?" + query,
                                         "Error repository does not exist", records);
    if (tags) cache::StoreCurrent(cache::Set::Tags, *tags, true, args.front());
    return cli::ReportedStatus(tags.has_value());
  };
  shared::PrintsRecords(*cmd, shared::TextRecords(), shared::Answers::Listing, run);
  return cmd;
}

}  // namespace kesu::cmd::list
