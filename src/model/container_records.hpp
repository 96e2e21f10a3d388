// The container set that replaces what runs on a device.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/json_fields.hpp"

namespace kesu::model {

struct Container {
  std::string Name;                      // the container's name on the device
  std::string Image_ref;                 // "name:tag"
  std::vector<std::string> Environment;  // left out of the JSON when empty
};

struct ContainerSetRequest {
  // No list at all is written as null ({"containers":null}), unlike an empty one.
  std::optional<std::vector<Container>> Containers;
};

template <>
struct JsonRecord<Container> {
  static constexpr std::string_view name = "Container";
  static constexpr std::tuple fields{JsonField{"name", &Container::Name}, JsonField{"image_ref", &Container::Image_ref},
                                     JsonField{"environment", &Container::Environment, Omit::WhenEmpty}};
};

template <>
struct JsonRecord<ContainerSetRequest> {
  static constexpr std::string_view name = "ContainerSetRequest";
  static constexpr std::tuple fields{JsonField{"containers", &ContainerSetRequest::Containers}};
};

}  // namespace kesu::model
