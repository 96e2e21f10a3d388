// The deployment step. A device named by --name is looked up first and its
// identifier wins over --device; without either the default device is used.
// The body is a ContainerSetRequest whose list is absent, and so written as
// null, when there are no pairs: {"containers":null}. Only 201 counts as
// accepted; every failure ends the command with exit status 1.
#include "cmd/device/container_set.hpp"

#include <iostream>

#include "cmd/device/device_lookup.hpp"
#include "cmd/device/device_selection.hpp"
#include "hub/records.hpp"
#include "hub/request.hpp"
#include "model/container_records.hpp"

namespace kesu::cmd::device {

namespace {

constexpr int kFailed = 1;

// The device identifier, or nothing after printing why there is none.
std::optional<std::string> deviceId(const Deployment& deployment) {
  auto choice = SelectDevice(DeviceCommand::Deploy, DeviceInputs{deployment.name, deployment.device, {}});
  if (!choice) {
    std::cout << MissingDeviceMessage(DeviceCommand::Deploy) << '\n';
    return std::nullopt;
  }
  if (choice->by == DeviceChoice::By::Id) return choice->value;
  if (deployment.verbose) std::cout << "lookup device by name and tenant\n";
  auto id = DeviceIdByName(choice->value);
  if (!id) std::cout << "Error tenant does not exist\n";
  return id;
}

model::ContainerSetRequest containerSet(const Deployment& deployment, const std::string& id) {
  model::ContainerSetRequest request;
  if (deployment.pairs.empty()) return request;
  request.Containers.emplace();
  for (size_t i = 0; i + 1 < deployment.pairs.size(); i += 2) {
    const std::string& name = deployment.pairs[i];
    const ImageReference ref = SplitImageReference(deployment.pairs[i + 1]);
    if (deployment.verbose) {
      std::cout << "Creating:  " << name << '\n'
                << "Container Name :  " << name << '\n'
                << "Image Reference:  " << ref.image << '\n'
                << "Device ID      :  " << id << '\n'
                << "Tag            :  " << ref.tag << '\n';
    }
    request.Containers->push_back(model::Container{name, ref.image + ":" + ref.tag, {}});
  }
  return request;
}

}  // namespace

ImageReference SplitImageReference(std::string_view imageRef) {
  const size_t colon = imageRef.find(':');
  if (colon == std::string_view::npos) return {std::string(imageRef), "latest"};
  std::string_view rest = imageRef.substr(colon + 1);
  return {std::string(imageRef.substr(0, colon)), std::string(rest.substr(0, rest.find(':')))};
}

int DeployContainerSet(const Deployment& deployment) {
  auto id = deviceId(deployment);
  if (!id) return kFailed;
  const std::string body = hub::EncodeJson(containerSet(deployment, *id));
  std::cout << "Requesting container instantiation...\n";

  auto answer = hub::Request(hub::HttpVerb::Post, DeviceByIdPath(*id) + "/containers",
                             hub::kAuthorization | hub::kContentType, body);
  if (!answer) {
    const bool notFormed = answer.error().kind == hub::RequestError::Kind::NotFormed;
    std::cout << (notFormed ? "Error creating request: " : "Error making API call to registry: ")
              << answer.error().text << '\n';
    return kFailed;
  }
  if (answer->status != 201) {
    std::cout << answer->statusLine << ": Check to see if image or AOT Configuration exists.\n";
    return kFailed;
  }
  std::cout << "Operation completed successfully.\n";
  return 0;
}

}  // namespace kesu::cmd::device
