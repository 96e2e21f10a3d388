#include "cmd/commands.hpp"
#include "cmd/unavailable.hpp"

namespace kesu::cmd::show {

CommandPtr newManifestCommand() {
  return unavailableCommand("manifest [IMAGE_NAME[:TAG]] [SHA256]", "Gets the manifest of a container image");
}

}  // namespace kesu::cmd::show
