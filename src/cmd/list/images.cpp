// `kesu list images REPOSITORY`: the images of one registry repository.
#include "auth/auth.hpp"
#include "cache/fleet_cache.hpp"
#include "cmd/commands.hpp"
#include "cmd/registry/name_listing.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "hub/escape.hpp"

namespace kesu::cmd::list {

namespace {

// The login check comes first, so a missing repository name is reported only once that check
// passes. Refusing an empty argument list here is what allows the run step to use args.front()
// without a test of its own.
std::optional<cli::Refusal> checkImages(cli::Command&, const cli::Args& args) {
  if (auto refusal = auth::LoginCheck()) return refusal;
  if (args.empty()) return cli::Refusal{"Repository name required"};
  return std::nullopt;
}

}  // namespace

CommandPtr newImagesCommand() {
  auto cmd = std::make_unique<cli::Command>("images [repository]", "List the images in a given repo");
  cmd->completeArgs = cli::CompleteArgs({shared::Repositories()});
  cmd->preRun = checkImages;
  cmd->run = [](cli::Command&, const cli::Args& args) {
    // Encoding keeps characters such as & or = in a repository name from being read as query
    // syntax.
    const std::string query = hub::FormEncode({{"repository", args.front()}});
    auto tags =
        registry::PrintNameListing("/api/registries/repositories/images?" + query, "Error repository does not exist");
    // The repository name goes along with its tags; after a failed listing nothing is stored.
    if (tags) cache::StoreCurrent(cache::Set::Tags, cache::ItemsFromNames(*tags), true, args.front());
    return cli::ReportedStatus(tags.has_value());
  };
  return cmd;
}

}  // namespace kesu::cmd::list
