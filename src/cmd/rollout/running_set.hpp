// What a device runs before its POST: the container set read from the hub,
// compared with the set a rollout sends (a device that already runs it is
// left alone), and kept so that an undo can send it back.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/request.hpp"
#include "model/container_records.hpp"

namespace kesu::cmd::rollout {

// "GET" of the device's container set, with the hub header set.
hub::HubRequest RunningSetRequest(std::string_view deviceId);

// The containers of a container set as the hub answers it: an object whose
// `containers` member is an array (or null, the empty set), or an array, of objects with text members
// `name` and `image_ref` (and `environment` absent, null or a list of texts).
// nullopt for anything else.
std::optional<std::vector<model::Container>> ParseContainerSet(std::string_view body);

// Same names and image references in the same order, and equal environments
// (absent and empty alike).
bool SameContainers(const std::vector<model::Container>& running, const model::ContainerSetRequest& wanted);

struct RunningSetCheck {
  bool unchanged = false;               // the device runs `wanted` already: no POST
  std::optional<std::string> previous;  // the answer's body when it is a container set
};

// Judges the answer to RunningSetRequest. Anything but a 200 carrying a
// container set is no reason to fail: nothing is kept and the POST goes ahead.
// With `force` the POST goes ahead all the same.
RunningSetCheck CheckRunningSet(const std::expected<net::HttpResponse, std::string>& answer,
                                const model::ContainerSetRequest& wanted, bool force);

// The body that sends a recorded container set back: name, image_ref and
// environment of each container in recorded order, an empty set as
// {"containers":null}; nullopt when `previous` is not a container set.
std::optional<std::string> RestoreBody(std::string_view previous);

}  // namespace kesu::cmd::rollout
