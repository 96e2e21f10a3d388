// Records of devices and device groups exchanged with the hub.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "model/json_fields.hpp"

namespace kesu::model {

// Body of a device registration; also the shape of a device file (YAML keys
// are the JSON keys).
struct DeviceAddObject {
  // Text rather than a number, so a serial such as 0042 keeps its leading zeros on the way from
  // the device file to the JSON body.
  std::string SerialNumber;
  std::string DeviceName;
  std::string CPU;
  std::string Target;
  std::string Description;
  // Starts false so that a device file without `enabled`, or with a null there, registers the
  // device with an explicit false; the JSON table has no omission rule for it.
  bool Enabled = false;
  std::string TargetABI;
  bool AotEnabled = false;
  bool Xip = false;  // execute in place
};

// The hub's answer to a device registration.
struct DeviceAddResponse {
  std::string DeviceUUID;
  std::string PSKSecret;
  std::string TenantUUID;
};

// One device as the hub describes it.
struct DeviceDetails {
  std::string Id;
  std::string Name;
  std::string TenantId;
  std::string TenantName;
  std::string SerialNumber;
  std::string CPU;
  std::string Target;
  std::string AccountName;
  std::string AccountID;
};

// Partial update of a device: only what is set goes into the body.
struct DeviceUpdate {
  // Written as `device_id`, the one key in this record's table spelled with an underscore.
  std::string Id;
  std::string DeviceName;
  std::string TenantId;
  std::string TenantName;
  std::string SerialNumber;
  std::string CPU;
  std::string Target;
  // Three states: unset leaves the key out, while true and false are both written. A plain bool
  // could not tell "turn it off" from "leave it alone".
  std::optional<bool> Enabled;
  // Empty text counts as not set here, so an empty description is left out of the body and does
  // not ask for the stored one to be cleared.
  std::string Description;
  std::string TargetABI;
  std::optional<bool> AotEnabled;
  std::optional<bool> Xip;
};

// A device group.
struct GroupObject {
  std::string Name;
  std::string Id;
  std::string Description;
  nlohmann::json Properties;  // free-form object; null when absent
  std::string TenantName;
  std::string TenantId;
  int64_t Index = 0;
};

// These keys are spelled a second time in the field table of device_file.cpp. Renaming or adding
// one here without the other makes the device file and the registration body drift apart, because
// unknown YAML keys are skipped without an error.
template <>
struct JsonRecord<DeviceAddObject> {
  static constexpr std::string_view name = "DeviceAddObject";
  // No entry passes an omission rule, so the default Omit::Never applies and empty text or false
  // still reaches the body: a record with only a serial number yields nine keys.
  static constexpr std::tuple fields{JsonField{"serialNumber", &DeviceAddObject::SerialNumber},
                                     JsonField{"deviceName", &DeviceAddObject::DeviceName},
                                     JsonField{"cpu", &DeviceAddObject::CPU},
                                     JsonField{"target", &DeviceAddObject::Target},
                                     JsonField{"description", &DeviceAddObject::Description},
                                     JsonField{"enabled", &DeviceAddObject::Enabled},
                                     JsonField{"targetAbi", &DeviceAddObject::TargetABI},
                                     JsonField{"aotEnabled", &DeviceAddObject::AotEnabled},
                                     JsonField{"xip", &DeviceAddObject::Xip}};
};

template <>
struct JsonRecord<DeviceAddResponse> {
  static constexpr std::string_view name = "DeviceAddResponse";
  static constexpr std::tuple fields{JsonField{"deviceUUID", &DeviceAddResponse::DeviceUUID},
                                     JsonField{"pskSecret", &DeviceAddResponse::PSKSecret},
                                     JsonField{"tenantUUID", &DeviceAddResponse::TenantUUID}};
};

// Four keys differ from the field names: DeviceUUID, DeviceName,
// organizationName and organizationId.
template <>
struct JsonRecord<DeviceDetails> {
  static constexpr std::string_view name = "DeviceDetails";
  static constexpr std::tuple fields{JsonField{"DeviceUUID", &DeviceDetails::Id},
                                     JsonField{"DeviceName", &DeviceDetails::Name},
                                     JsonField{"tenantId", &DeviceDetails::TenantId},
                                     JsonField{"tenantName", &DeviceDetails::TenantName},
                                     JsonField{"serialNumber", &DeviceDetails::SerialNumber},
                                     JsonField{"cpu", &DeviceDetails::CPU},
                                     JsonField{"target", &DeviceDetails::Target},
                                     JsonField{"organizationName", &DeviceDetails::AccountName},
                                     JsonField{"organizationId", &DeviceDetails::AccountID}};
};

// The keys are not those of registration throughout: the device name is `DeviceName` here but
// `deviceName` in DeviceAddObject.
template <>
struct JsonRecord<DeviceUpdate> {
  static constexpr std::string_view name = "DeviceUpdate";
  // Short name for the rule each entry below must pass. JsonField defaults to Omit::Never, so an
  // entry added without it would send its empty value with each update. With Id "d1" and Enabled
  // false as the only members set, the body holds just `device_id` and `enabled`.
  static constexpr auto W = Omit::WhenEmpty;
  static constexpr std::tuple fields{JsonField{"device_id", &DeviceUpdate::Id, W},
                                     JsonField{"DeviceName", &DeviceUpdate::DeviceName, W},
                                     JsonField{"tenantId", &DeviceUpdate::TenantId, W},
                                     JsonField{"tenantName", &DeviceUpdate::TenantName, W},
                                     JsonField{"serialNumber", &DeviceUpdate::SerialNumber, W},
                                     JsonField{"cpu", &DeviceUpdate::CPU, W},
                                     JsonField{"target", &DeviceUpdate::Target, W},
                                     JsonField{"enabled", &DeviceUpdate::Enabled, W},
                                     JsonField{"description", &DeviceUpdate::Description, W},
                                     JsonField{"targetAbi", &DeviceUpdate::TargetABI, W},
                                     JsonField{"aotEnabled", &DeviceUpdate::AotEnabled, W},
                                     JsonField{"xip", &DeviceUpdate::Xip, W}};
};

// Unlike DeviceUpdate, a group is written whole: an empty id or tenant still appears in the body
// as empty text.
template <>
struct JsonRecord<GroupObject> {
  static constexpr std::string_view name = "GroupObject";
  static constexpr std::tuple fields{JsonField{"name", &GroupObject::Name},
                                     JsonField{"id", &GroupObject::Id},
                                     JsonField{"description", &GroupObject::Description},
                                     JsonField{"properties", &GroupObject::Properties},
                                     JsonField{"tenantName", &GroupObject::TenantName},
                                     JsonField{"tenantId", &GroupObject::TenantId},
                                     JsonField{"index", &GroupObject::Index}};
};

}  // namespace kesu::model
