// How one log message becomes output: the one-device lines as they always
// were, the fleet view's lines prefixed by their device, the time a message
// was received in front when asked, or one JSON object per message.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/shared/device_listing.hpp"

namespace kesu::cmd::show::logs {

// A device as shown: its name when known (else empty), else its identifier.
using DeviceLabel = shared::DeviceLabel;

// The widest device label of the fleet view, in characters (an identifier
// fits); longer names are cut.
inline constexpr size_t kMaxLabelColumns = 40;

struct LineOptions {
  std::string lead;         // text before each message's first line ("Log Received: ")
  bool fleet = false;       // prefix each line with its device
  bool timestamps = false;  // prefix each line with the time received
  bool json = false;        // one JSON object per message instead of lines
  bool colour = false;      // colour each device's prefix (fleet view, not JSON)
  // Device labels (names and identifiers come from the hub) with their
  // control characters shown as escapes: set when the output is a terminal.
  bool escapeLabels = false;
  // JSON objects with the C1 controls, which a JSON text may hold as they
  // are, written as \u0080-style escapes (the same text to a reader, nothing
  // a terminal acts on): set when the output is a terminal.
  bool escapeJsonControls = false;
};

class LineFormat {
 public:
  LineFormat() = default;
  // `known` sets the common width of the device prefixes; devices met later
  // widen it when they need more.
  LineFormat(LineOptions options, const std::vector<DeviceLabel>& known);

  // The output for one message from `deviceId` received at `when`: its lines
  // joined by line feeds, without the last one. Valid until the next call;
  // not for several threads at once.
  const std::string& Format(std::string_view deviceId, std::string_view payload,
                            std::chrono::system_clock::time_point when);

 private:
  struct Device {
    std::string label;
    size_t columns = 0;
    int colour = 0;
    std::string prefix;  // for `prefixWidth`
    size_t prefixWidth = 0;
    std::string jsonHead;  // {"device":...,"name":...,"time":"
  };
  Device& device(std::string_view id);
  void addDevice(const DeviceLabel& label);
  void appendTime(std::chrono::system_clock::time_point when);

  LineOptions options_;
  std::map<std::string, Device, std::less<>> devices_;
  size_t width_ = 0;
  std::string out_;
  int64_t cachedSecond_ = -1;
  std::string cachedSecondText_;
};

// "2026-12-15T11:24:21.123Z": RFC 3339 in UTC with milliseconds.
std::string Rfc3339Millis(std::chrono::system_clock::time_point when);

}  // namespace kesu::cmd::show::logs
