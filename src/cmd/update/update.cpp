#include "cmd/commands.hpp"
#include "cmd/group.hpp"

namespace kesu::cmd {

CommandPtr newUpdateCommand() {
  std::vector<CommandPtr> subs;
  subs.push_back(update::newDeviceCommand());
  return groupCommand("update", "update resource", std::move(subs));
}

}  // namespace kesu::cmd
