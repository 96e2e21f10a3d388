// Replacing the container set of a device: the deployment step shared by
// `run` and `clear`, and the request the rollout sends to each device.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "hub/request.hpp"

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

// The argument check and completion of commands that take NAME IMAGE_REF[:TAG]
// pairs: an odd count is refused; the image of each pair is completed from the
// registry, the container's name (the user's own) with nothing.
std::optional<std::string> CheckContainerPairs(const cli::Command& cmd, const cli::Args& args);
cli::Completion CompleteContainerPairs(const cli::Command& cmd, const cli::Args& args, const std::string& toComplete);

// The body sent for NAME IMAGE_REF[:TAG] pairs, each reference split as
// above; no pairs is the empty set, {"containers":null}.
std::string ContainerSetBody(const cli::Args& pairs);
// Where a device's container set is sent ("POST"), and the headers sent.
std::string ContainerSetPath(std::string_view deviceId);
inline constexpr hub::HeaderSet kContainerSetHeaders = hub::kAuthorization | hub::kContentType;

// Selects the device, sends the container set and prints the outcome on `out`.
// Returns the exit status: 0 when the hub accepted the set (201), else 1.
int DeployContainerSet(std::ostream& out, const Deployment& deployment);

}  // namespace kesu::cmd::shared
