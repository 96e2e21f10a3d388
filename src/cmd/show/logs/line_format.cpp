// Text lines. In the fleet view and with timestamps, a payload is cut at its
// line feeds and every piece gets the prefixes, so that no line of the output
// is left without its device or time; one line feed at the very end of a
// payload only ends its last line. Without either, the payload is written as
// it came, byte for byte, after the lead.
//
// A device prefix is the label, padded with spaces to the widest label seen
// (counted in characters, not bytes), then " | ". Colours are picked by a hash
// of the device's identifier, so a device keeps its colour from one run to
// the next. On a terminal, control characters in a label are shown as
// escapes, so that a device's name cannot drive the terminal. A label longer
// than kMaxLabelColumns characters is cut and ends in "…", so that one long
// name cannot pad every line of every device.
//
// JSON: {"device":ID,"name":NAME,"time":TIME,"message":PAYLOAD}, "name" left
// out when the name is not known; bytes that are not UTF-8 become U+FFFD.
#include "cmd/show/logs/line_format.hpp"

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/terminal.hpp"

namespace kesu::cmd::show::logs {

namespace {

// Foreground colours that read on dark and light backgrounds alike; red is
// left out, as it reads as an error.
constexpr int kColours[] = {32, 33, 34, 35, 36, 92, 93, 94, 95, 96};

int colourOf(std::string_view id) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : id) hash = (hash ^ c) * 16777619u;
  return kColours[hash % std::size(kColours)];
}

size_t columnsOf(std::string_view text) {
  size_t columns = 0;
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

// The first `columns` characters of `text`.
std::string_view firstColumns(std::string_view text, size_t columns) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == columns) return text.substr(0, i);
  }
  return text;
}

std::string jsonText(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `json` (a JSON text, so without raw C0 controls) with each C1 control in
// its UTF-8 form written as a \u escape.
std::string escapeC1(std::string json) {
  if (json.find('\xC2') == std::string::npos) return json;
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size() + 16);
  for (size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0x0F];
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string Rfc3339Millis(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(((millis % 1000) + 1000) % 1000));
  return text;
}

LineFormat::LineFormat(LineOptions options, const std::vector<DeviceLabel>& known) : options_(std::move(options)) {
  for (const auto& label : known) addDevice(label);
}

void LineFormat::addDevice(const DeviceLabel& label) {
  Device device;
  device.label = label.name.empty() ? label.id : label.name;
  if (options_.escapeLabels) device.label = cli::EscapeControls(device.label);
  device.columns = columnsOf(device.label);
  if (device.columns > kMaxLabelColumns) {
    device.label = std::string(firstColumns(device.label, kMaxLabelColumns - 1)) + "…";
    device.columns = kMaxLabelColumns;
  }
  device.colour = colourOf(label.id);
  device.jsonHead = "{\"device\":" + jsonText(label.id);
  if (!label.name.empty()) device.jsonHead += ",\"name\":" + jsonText(label.name);
  device.jsonHead += ",\"time\":\"";
  if (options_.escapeJsonControls) device.jsonHead = escapeC1(std::move(device.jsonHead));
  width_ = std::max(width_, device.columns);
  devices_.insert_or_assign(label.id, std::move(device));
}

LineFormat::Device& LineFormat::device(std::string_view id) {
  auto found = devices_.find(id);
  if (found == devices_.end()) {
    addDevice({std::string(id), ""});
    found = devices_.find(id);
  }
  Device& device = found->second;
  if (options_.fleet && device.prefixWidth != width_) {
    device.prefix.clear();
    if (options_.colour) device.prefix += "\x1b[" + std::to_string(device.colour) + "m";
    device.prefix += device.label;
    if (options_.colour) device.prefix += "\x1b[0m";
    device.prefix.append(width_ - device.columns, ' ');
    device.prefix += " | ";
    device.prefixWidth = width_;
  }
  return device;
}

void LineFormat::appendTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const int64_t millis = duration_cast<milliseconds>(when.time_since_epoch()).count();
  const int64_t second = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
  if (second != cachedSecond_) {
    cachedSecondText_ = Rfc3339Millis(time_point<system_clock>(seconds(second)));
    cachedSecondText_.resize(cachedSecondText_.size() - 5);  // without ".000Z"
    cachedSecond_ = second;
  }
  const int ms = static_cast<int>(millis - second * 1000);
  out_ += cachedSecondText_;
  out_ += '.';
  out_ += static_cast<char>('0' + ms / 100);
  out_ += static_cast<char>('0' + ms / 10 % 10);
  out_ += static_cast<char>('0' + ms % 10);
  out_ += 'Z';
}

const std::string& LineFormat::Format(std::string_view deviceId, std::string_view payload,
                                      std::chrono::system_clock::time_point when) {
  out_.clear();
  if (options_.json) {
    const Device& from = device(deviceId);
    out_ += from.jsonHead;
    appendTime(when);
    out_ += "\",\"message\":";
    out_ += options_.escapeJsonControls ? escapeC1(jsonText(payload)) : jsonText(payload);
    out_ += '}';
    return out_;
  }
  if (!options_.fleet && !options_.timestamps) {
    out_ += options_.lead;
    out_ += payload;
    return out_;
  }
  const std::string* prefix = options_.fleet ? &device(deviceId).prefix : nullptr;
  if (payload.ends_with('\n')) payload.remove_suffix(1);
  bool first = true;
  for (;;) {
    const size_t end = payload.find('\n');
    if (!first) out_ += '\n';
    if (options_.timestamps) {
      appendTime(when);
      out_ += ' ';
    }
    if (prefix != nullptr) out_ += *prefix;
    if (first) out_ += options_.lead;
    out_ += payload.substr(0, end);
    if (end == std::string_view::npos) break;
    payload.remove_prefix(end + 1);
    first = false;
  }
  return out_;
}

}  // namespace kesu::cmd::show::logs
