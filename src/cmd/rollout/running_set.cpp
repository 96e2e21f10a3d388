// Reading a container set from an answer is strict about the shape and
// lenient about the rest: members are matched by their exact keys, members
// other than the three the record knows are ignored, and a container whose
// environment is not a list of texts makes the whole answer unreadable (it
// could be neither compared nor sent back faithfully).
#include "cmd/rollout/running_set.hpp"

#include <nlohmann/json.hpp>

#include "cmd/shared/container_set.hpp"
#include "hub/records.hpp"

namespace kesu::cmd::rollout {

namespace {

std::optional<model::Container> containerOf(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  auto imageRef = value.find("image_ref");
  if (name == value.end() || !name->is_string() || imageRef == value.end() || !imageRef->is_string()) {
    return std::nullopt;
  }
  model::Container container{name->get<std::string>(), imageRef->get<std::string>(), {}};
  if (auto environment = value.find("environment"); environment != value.end() && !environment->is_null()) {
    if (!environment->is_array()) return std::nullopt;
    for (const auto& entry : *environment) {
      if (!entry.is_string()) return std::nullopt;
      container.Environment.push_back(entry.get<std::string>());
    }
  }
  return container;
}

}  // namespace

hub::HubRequest RunningSetRequest(std::string_view deviceId) {
  return {.method = "GET", .path = shared::ContainerSetPath(deviceId)};
}

std::optional<std::vector<model::Container>> ParseContainerSet(std::string_view body) {
  // The records reader's syntax and nesting check first: what is kept may be
  // written into the journal whole.
  if (!hub::records_detail::TopValue(body)) return std::nullopt;
  const auto json = nlohmann::json::parse(body, nullptr, false);
  const nlohmann::json* list = &json;
  if (json.is_object()) {
    auto containers = json.find("containers");
    if (containers == json.end()) return std::nullopt;
    // The empty set: the hub writes an empty list as null, as clear sends it.
    if (containers->is_null()) return std::vector<model::Container>{};
    list = &*containers;
  }
  if (!list->is_array()) return std::nullopt;
  std::vector<model::Container> containers;
  for (const auto& value : *list) {
    auto container = containerOf(value);
    if (!container) return std::nullopt;
    containers.push_back(std::move(*container));
  }
  return containers;
}

bool SameContainers(const std::vector<model::Container>& running, const model::ContainerSetRequest& wanted) {
  const std::vector<model::Container> none;
  const auto& sent = wanted.Containers ? *wanted.Containers : none;
  if (running.size() != sent.size()) return false;
  for (size_t i = 0; i < running.size(); ++i) {
    if (running[i].Name != sent[i].Name || running[i].Image_ref != sent[i].Image_ref ||
        running[i].Environment != sent[i].Environment) {
      return false;
    }
  }
  return true;
}

RunningSetCheck CheckRunningSet(const std::expected<net::HttpResponse, std::string>& answer,
                                const model::ContainerSetRequest& wanted, bool force) {
  if (!answer || answer->status != 200 || answer->bodyError) return {};
  auto running = ParseContainerSet(answer->body);
  if (!running) return {};
  return {.unchanged = !force && SameContainers(*running, wanted), .previous = answer->body};
}

std::optional<std::string> RestoreBody(std::string_view previous) {
  auto containers = ParseContainerSet(previous);
  if (!containers) return std::nullopt;
  model::ContainerSetRequest request;
  if (!containers->empty()) request.Containers = std::move(*containers);
  return hub::EncodeJson(request);
}

}  // namespace kesu::cmd::rollout
