#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::list {

CommandPtr newImagesCommand() {
  return unavailableCommand("images [repository]", "List the images in a given repo");
}

}  // namespace kesu::cmd::list
