#include "cmd/commands.hpp"
#include "cmd/group.hpp"

namespace kesu::cmd {

CommandPtr newSetCommand() {
  std::vector<CommandPtr> subs;
  subs.push_back(set::newDeviceCommand());
  return groupCommand("set", "Set a specified value in the configuration file.", std::move(subs));
}

}  // namespace kesu::cmd
