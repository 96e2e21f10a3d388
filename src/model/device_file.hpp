// The device file of `add device --file`: one YAML (or JSON) mapping with the
// keys of a device registration.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/device_records.hpp"

namespace kesu::model {

// Decodes a device file. Text keys take any scalar as written (null or empty:
// empty text), the three switches take the YAML 1.1 boolean spellings
// (true/false, yes/no, y/n, on/off); missing keys stay empty or false, other
// keys are ignored. An empty document is an empty record. The error carries
// the reader's description of what is wrong.
std::expected<DeviceAddObject, std::string> DecodeDeviceFile(std::string_view document);

}  // namespace kesu::model
