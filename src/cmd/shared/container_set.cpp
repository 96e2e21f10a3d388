// The deployment step. A device named by --name is looked up first and its
// identifier wins over --device; without either the default device is used.
// The body is a ContainerSetRequest whose list is absent, and so written as
// null, when there are no pairs: {"containers":null}. Only 201 counts as
// accepted; every failure ends the command with exit status 1.
#include "cmd/shared/container_set.hpp"

#include <ostream>

#include "cmd/shared/device_lookup.hpp"
#include "cmd/shared/device_selection.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "model/container_records.hpp"

namespace kesu::cmd::shared {

namespace {

constexpr int kFailed = 1;

// The device identifier, or nothing after printing why there is none.
std::optional<std::string> deviceId(std::ostream& out, const Deployment& deployment) {
  auto choice = SelectDevice(DeviceCommand::Deploy, DeviceInputs{deployment.name, deployment.device, {}});
  if (!choice) {
    out << MissingDeviceMessage(DeviceCommand::Deploy) << '\n';
    return std::nullopt;
  }
  if (choice->by == DeviceChoice::By::Id) return choice->value;
  if (deployment.verbose) out << "lookup device by name and tenant\n";
  auto id = DeviceIdByName(out, choice->value);
  if (!id) out << "Error tenant does not exist\n";
  return id;
}

model::ContainerSetRequest containerSetOf(const cli::Args& pairs) {
  model::ContainerSetRequest request;
  if (pairs.empty()) return request;
  request.Containers.emplace();
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const DeployReference ref = SplitDeployReference(pairs[i + 1]);
    request.Containers->push_back(model::Container{pairs[i], ref.image + ":" + ref.tag, {}});
  }
  return request;
}

void showContainers(std::ostream& out, const Deployment& deployment, const std::string& id) {
  for (size_t i = 0; i + 1 < deployment.pairs.size(); i += 2) {
    const std::string& name = deployment.pairs[i];
    const DeployReference ref = SplitDeployReference(deployment.pairs[i + 1]);
    out << "Creating:  " << name << '\n'
        << "Container Name :  " << name << '\n'
        << "Image Reference:  " << ref.image << '\n'
        << "Device ID      :  " << id << '\n'
        << "Tag            :  " << ref.tag << '\n';
  }
}

}  // namespace

std::optional<std::string> CheckContainerPairs(const cli::Command&, const cli::Args& args) {
  if (args.size() % 2 != 0) return "invalid number of arguments, container definitions must be in pairs";
  return std::nullopt;
}

cli::Completion CompleteContainerPairs(const cli::Command&, const cli::Args& args, const std::string& toComplete) {
  return args.size() % 2 == 1 ? ImageReferences()(toComplete) : cli::Completion{{}, true};
}

std::string ContainerSetBody(const cli::Args& pairs) { return hub::EncodeJson(containerSetOf(pairs)); }

std::string ContainerSetPath(std::string_view deviceId) { return DeviceByIdPath(deviceId) + "/containers"; }

DeployReference SplitDeployReference(std::string_view imageRef) {
  const size_t colon = imageRef.find(':');
  if (colon == std::string_view::npos) return {std::string(imageRef), "latest"};
  std::string_view rest = imageRef.substr(colon + 1);
  return {std::string(imageRef.substr(0, colon)), std::string(rest.substr(0, rest.find(':')))};
}

int DeployContainerSet(std::ostream& out, const Deployment& deployment) {
  auto id = deviceId(out, deployment);
  if (!id) return kFailed;
  if (deployment.verbose) showContainers(out, deployment, *id);
  const std::string body = ContainerSetBody(deployment.pairs);
  out << "Requesting container instantiation...\n";

  auto answer =
      hub::Request({.method = "POST", .path = ContainerSetPath(*id), .headers = kContainerSetHeaders, .body = body});
  if (!answer) {
    const bool notFormed = answer.error().kind == hub::RequestError::Kind::NotFormed;
    out << (notFormed ? "Error creating request: " : "Error making API call to registry: ") << answer.error().text
        << '\n';
    return kFailed;
  }
  if (answer->status != 201) {
    out << answer->statusLine << ": Check to see if image or AOT Configuration exists.\n";
    return kFailed;
  }
  out << "Operation completed successfully.\n";
  return 0;
}

}  // namespace kesu::cmd::shared
