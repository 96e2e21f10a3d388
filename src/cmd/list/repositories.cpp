// `kesu list repositories`: the registry repositories of the current tenant.
#include "cache/fleet_cache.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/name_listing.hpp"
#include "cmd/shared/record_output.hpp"

namespace kesu::cmd::list {

CommandPtr newRepositoriesCommand() {
  auto cmd = std::make_unique<cli::Command>("repositories", "List repositories in a tenant");
  cmd->needsLogin = true;
  auto run = [](cli::Command& self, const cli::Args&, const cli::RecordOutput& records) {
    auto names =
        shared::PrintNameListing(self.Io().out, "/api/registries/repositories", "Error tenant does not exist", records);
    if (names) cache::StoreCurrent(cache::Set::Repositories, *names, true);
    return cli::ReportedStatus(names.has_value());
  };
  shared::PrintsRecords(*cmd, shared::TextRecords(), shared::Answers::Listing, run);
  return cmd;
}

}  // namespace kesu::cmd::list
