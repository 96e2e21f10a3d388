// `kesu list repositories`: the registry repositories of the current tenant.
#include "auth/auth.hpp"
#include "cache/fleet_cache.hpp"
#include "cmd/commands.hpp"
#include "cmd/registry/name_listing.hpp"

namespace kesu::cmd::list {

CommandPtr newRepositoriesCommand() {
  auto cmd = std::make_unique<cli::Command>("repositories", "List repositories in a tenant");
  cmd->preRun = [](cli::Command&, const cli::Args&) { return auth::LoginCheck(); };
  cmd->run = [](cli::Command&, const cli::Args&) {
    // The listing is printed and its names are returned by the same call, so filling the cache
    // costs no second request.
    auto names = registry::PrintNameListing("/api/registries/repositories", "Error tenant does not exist");
    // Without names the cache call is skipped, and the status below reports the failure.
    if (names) cache::StoreCurrent(cache::Set::Repositories, cache::ItemsFromNames(*names), true);
    return cli::ReportedStatus(names.has_value());
  };
  return cmd;
}

}  // namespace kesu::cmd::list
