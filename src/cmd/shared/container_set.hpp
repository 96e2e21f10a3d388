// Replacing the container set of a device: the deployment step shared by
// `run` and `clear`.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace kesu::cmd::shared {

struct Deployment {
  std::string name;    // --name: the device is looked up by this name
  std::string device;  // --device: the device identifier
  bool verbose = false;
  cli::Args pairs;  // NAME IMAGE_REF[:TAG] pairs; none sends the empty set
};

// Image name and tag of IMAGE_REF[:TAG]: split at every ":", the first two
// pieces kept; the tag is "latest" when there is no ":".
struct DeployReference {
  std::string image;
  std::string tag;
};
DeployReference SplitDeployReference(std::string_view imageRef);

// Selects the device, sends the container set and prints the outcome on `out`.
// Returns the exit status: 0 when the hub accepted the set (201), else 1.
int DeployContainerSet(std::ostream& out, const Deployment& deployment);

}  // namespace kesu::cmd::shared
