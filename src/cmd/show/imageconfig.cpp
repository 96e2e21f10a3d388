#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::show {

CommandPtr newImageConfigCommand() {
  return unavailableCommand("imageconfig [repository] [image_sha256]", "Returns the image configuration for a given repository and image SHA256");
}

}  // namespace kesu::cmd::show
