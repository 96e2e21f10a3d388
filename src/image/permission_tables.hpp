// The five permission groups of the device runtime's host functions, in the
// order they are checked. Built once, on first use, and never changed.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "model/permission.hpp"

namespace kesu::image {

struct PermissionTable {
  std::string name;  // as declared under config.permissions
  std::unordered_set<model::Permission> functions;

  bool Contains(const std::string& module, const std::string& function) const {
    return functions.contains(model::Permission{module, function});
  }
};

// networking, vrim_messaging, vrim_sensors, vrim_timers, vrim_gpio.
const std::vector<PermissionTable>& PermissionTables();

}  // namespace kesu::image
