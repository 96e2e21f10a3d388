// One host function of the device's WebAssembly runtime: the import's module
// name and function name. Key of the permission tables.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "model/json_fields.hpp"

namespace kesu::model {

struct Permission {
  std::string Module;
  std::string Function;

  friend bool operator==(const Permission&, const Permission&) = default;
};

template <>
struct JsonRecord<Permission> {
  static constexpr std::string_view name = "Permission";
  static constexpr std::tuple fields{JsonField{"name", &Permission::Module},
                                     JsonField{"function", &Permission::Function}};
};

}  // namespace kesu::model

template <>
struct std::hash<kesu::model::Permission> {
  size_t operator()(const kesu::model::Permission& permission) const noexcept {
    const size_t module = std::hash<std::string>{}(permission.Module);
    const size_t function = std::hash<std::string>{}(permission.Function);
    return module ^ (function + 0x9e3779b97f4a7c15ULL + (module << 6) + (module >> 2));
  }
};
