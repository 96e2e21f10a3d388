/*
 * Registers a device with the hub, or looks up a group, depending on the flags. addDevice picks
 * the form: the group switch wins over a file, and a file wins over the single flags. The file and
 * flag forms both build a DeviceAddObject, pass it through validate, which may fill in defaults,
 * and hand it to registerDevice, which posts it and prints the result. Input refused before
 * sending returns kRefused, while failures in reading, sending or answering return
 * kReportedFailure.
 */
#include <ostream>

#include "cache/fleet_cache.hpp"
#include "cli/terminal.hpp"
#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "config/config.hpp"
#include "hub/answer_text.hpp"
#include "hub/escape.hpp"
#include "hub/records.hpp"
#include "hub/reindent.hpp"
#include "hub/request.hpp"
#include "model/device_file.hpp"
#include "model/device_records.hpp"
#include "util/file_io.hpp"

namespace kesu::cmd::add {

namespace {

using model::DeviceAddObject;

// Sent to the hub as the literal value of the field, not just shown to the user.
constexpr const char* kUndefined = "undefined";
constexpr int kRefused = 1;

// A text that was not given becomes "undefined", with the message saying so.
void defaultTo(std::ostream& out, std::string& value, std::string_view message) {
  if (!value.empty()) return;
  value = kUndefined;
  out << message << '\n';
}

// Checks the record before it is sent; false after printing what is missing.
// The defaults are announced before a missing serial number stops the command.
bool validate(std::ostream& out, DeviceAddObject& device) {
  // Tested before the defaults, so a record without a name prints this one message and nothing
  // about CPU or target.
  if (device.DeviceName.empty()) {
    out << "Device name is required\n";
    return false;
  }
  defaultTo(out, device.CPU, "Cpu type not provided, defaulting to 'undefined'");
  defaultTo(out, device.Target, "Target type not provided, defaulting to 'undefined'");
  // With the flag form addDevice has already filled in the ABI, so this message appears for device
  // files that leave it out.
  defaultTo(out, device.TargetABI, "Target ABI not provided, defaulting to 'undefined'");
  if (device.SerialNumber.empty()) {
    out << "Serial number is required\n";
    return false;
  }
  return true;
}

// The re-indented text with two blanks per level instead of four. Leading
// blanks are only ever indentation, since string tokens hold no raw line feeds.
std::string twoSpaceIndent(const std::string& reindented) {
  std::string out;
  size_t start = 0;
  // The bound includes the size itself, so text ending in a line feed gets one last, empty pass
  // that adds nothing.
  while (start <= reindented.size()) {
    size_t end = reindented.find('\n', start);
    if (end == std::string::npos) end = reindented.size();
    const std::string_view line(reindented.data() + start, end - start);
    // A line indented by 8 blanks comes out with 4. A line that is empty or all blanks counts as 0
    // and is copied unchanged.
    const size_t blanks = line.find_first_not_of(' ') == std::string_view::npos ? 0 : line.find_first_not_of(' ');
    out.append(blanks / 2, ' ');
    out.append(line.substr(blanks));
    // A line feed is written just where one was found, so the caller supplies the final one.
    if (end < reindented.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

bool printRegistered(std::ostream& out, const DeviceAddObject& device, const std::string& body) {
  // The hub has already answered 200 here, so a failure from this point on concerns the display;
  // the device is not withdrawn.
  auto response = hub::DecodeJson<model::DeviceAddResponse>(body);
  if (!response) {
    out << hub::TrimErrorString(response.error()) << '\n';
    return false;
  }
  // The tenant shown is the one the user is logged in to.
  response->TenantUUID = config::Profile("tenantid");
  out << "Device: '" << device.DeviceName << "' added to Account: '" << config::Profile("accountname")
      << "', Tenant Name: '" << config::Profile("tenantname") << "' successfully\n";
  // What gets printed is the decoded record encoded again, carrying the replaced tenant, rather
  // than the body as received.
  auto json = hub::Reindent(hub::EncodeJson(*response));
  if (!json) {
    out << "Error marshaling JSON: " << json.error() << '\n';
    return false;
  }
  out << twoSpaceIndent(*json) << '\n';
  return true;
}

int registerDevice(std::ostream& out, const DeviceAddObject& device) {
  auto answer = hub::Request(
      {.method = "POST", .path = "/api/devices", .headers = hub::kHubHeaderSet, .body = hub::EncodeJson(device)});
  // Done before the answer is examined, failures included: a request whose answer was lost may
  // still have added the device, and the cached list would then be out of date.
  cache::DropCurrent(cache::Set::Devices);
  if (!answer) {
    out << answer.error().Message() << '\n';
    return cli::kReportedFailure;
  }
  if (answer->bodyError) {
    out << hub::TrimErrorString(*answer->bodyError) << '\n';
    return cli::kReportedFailure;
  }
  // Success is exactly 200; another 2xx status would be reported as a failure.
  if (answer->status == 200) return cli::ReportedStatus(printRegistered(out, device, answer->body));
  std::string redacted;
  // Tokens are redacted on the raw body first and control characters escaped after that, so
  // escaping cannot alter the text being searched.
  out << "Add device: '" << device.DeviceName << "' to tenant: '" << config::Profile("tenantname")
      << "' failed with error: " << cli::HubText(out, hub::RedactStoredTokens(answer->body, redacted)) << '\n';
  return cli::kReportedFailure;
}

int addFromFlags(std::ostream& out, const cli::FlagSet& flags, const std::string& targetAbi) {
  DeviceAddObject device;
  device.DeviceName = flags.GetText("deviceName");
  device.Description = flags.GetText("description");
  device.SerialNumber = flags.GetText("serialNumber");
  // True unless the user turns it off, because the flag is registered with that default.
  device.Enabled = flags.GetBool("enabled");
  device.CPU = flags.GetText("cpu");
  device.Target = flags.GetText("target");
  device.TargetABI = targetAbi;
  device.AotEnabled = flags.GetBool("aotEnabled");
  device.Xip = flags.GetBool("xip");
  if (!validate(out, device)) return kRefused;
  return registerDevice(out, device);
}

// Everything sent comes from the file; no flag value enters the record.
int addFromFile(std::ostream& out, const std::string& path) {
  auto text = util::ReadWholeFile(path);
  if (!text) {
    out << "Error reading file: " << path << '\n';
    return cli::kReportedFailure;
  }
  auto device = model::DecodeDeviceFile(*text);
  if (!device) {
    out << "Error deserializing json from file: " << path << '\n';
    return cli::kReportedFailure;
  }
  if (!validate(out, *device)) return kRefused;
  return registerDevice(out, *device);
}

// The group form looks the group up by name in the current tenant and shows
// it; it places no device in the group.
int showGroup(std::ostream& out, const std::string& groupName) {
  // Both values are escaped because a name such as "a&b" would otherwise end the parameter at the
  // '&'.
  const std::string path = "/api/groups/name?tenant_id=" + hub::QueryEscape(config::Profile("tenantid")) +
                           "&name=" + hub::QueryEscape(groupName);
  auto answer = hub::Request({.method = "GET", .path = path, .headers = hub::kAuthorization | hub::kContentType});
  if (!answer) {
    // A request that could not be formed prints its own message; other request errors get a fixed
    // line naming the group.
    if (answer.error().kind == hub::RequestError::Kind::NotFormed) {
      out << answer.error().Message() << '\n';
    } else {
      out << "Error getting group id from name: " << groupName << '\n';
    }
    return cli::kReportedFailure;
  }
  if (answer->bodyError) {
    out << hub::TrimErrorString(*answer->bodyError) << '\n';
    return cli::kReportedFailure;
  }
  if (answer->status != 200) {
    std::string redacted;
    out << "Error adding device to group: " << groupName
        << " failed with error: " << cli::HubText(out, hub::RedactStoredTokens(answer->body, redacted)) << '\n';
    return cli::kReportedFailure;
  }
  // Decoding serves as a check that the body is a group; the result is discarded and the body
  // itself is printed below.
  if (auto group = hub::DecodeJson<model::GroupObject>(answer->body); !group) {
    out << hub::TrimErrorString(group.error()) << '\n';
    return cli::kReportedFailure;
  }
  std::string redacted;
  cli::HubTextStream shown(out);
  if (auto printed = hub::PrintJson(shown.Stream(), hub::RedactStoredTokens(answer->body, redacted)); !printed) {
    out << printed.error() << '\n';
    return cli::kReportedFailure;
  }
  return 0;
}

int addDevice(cli::Command& cmd, const cli::Args&) {
  std::ostream& out = cmd.Io().out;
  const cli::FlagSet& flags = cmd.flags;
  std::string targetAbi = flags.GetText("targetAbi");
  // Set ahead of validate, which then finds the ABI filled in and stays silent about it.
  if (targetAbi.empty()) targetAbi = kUndefined;
  // Looks at the flags alone and runs before the form is chosen, so it also applies with -g and
  // -f. The raw texts are tested, before any "undefined" default: -o with -c but no -t is refused.
  if (flags.GetBool("aotEnabled") && (flags.GetText("cpu").empty() || flags.GetText("target").empty())) {
    out << "Device cpu type and architecture type are required when AOT is enabled\n";
    return kRefused;
  }
  // In this form the deviceName flag carries the name of the group.
  if (flags.GetBool("group")) return showGroup(out, flags.GetText("deviceName"));
  if (!flags.GetText("file").empty()) return addFromFile(out, flags.GetText("file"));
  return addFromFlags(out, flags, targetAbi);
}

}  // namespace

CommandPtr newDeviceCommand() {
  auto cmd = std::make_unique<cli::Command>("device", "Add a device to a tenant or group within a tenant");
  cli::FlagSet& flags = cmd->flags;
  // A switch without a value, so "-g -n lab" looks up the group "lab".
  flags.Bool("group", 'g', false, "Group ID");
  flags.Text("deviceName", 'n', "", "Device name");
  flags.Text("description", 'd', "", "Device description");
  flags.Text("serialNumber", 's', "", "Device serial number");
  flags.Text("cpu", 'c', "", "Device cpu type");
  flags.Text("target", 't', "", "Device target architecture type");
  flags.Text("targetAbi", 'a', "", "Device target ABI");
  flags.Text("file", 'f', "", "File path containing device info").Files(shared::kDefinitionFileExtensions);
  flags.Bool("aotEnabled", 'o', false, "AOT enabled(default: false)");
  // A bare boolean reads as "true" and takes no following word, so switching this off needs
  // "--enabled=false".
  flags.Bool("enabled", 'e', true, "Device enabled");
  flags.Bool("xip", 'x', false, "XIP enabled(default: false)");
  // The group lookup and the success message rely on the tenant and account values stored in the
  // profile.
  cmd->needsLogin = true;
  cmd->run = addDevice;
  return cmd;
}

}  // namespace kesu::cmd::add
