// How messages become output lines in `show logs`: the device prefixes and
// their width, colours, timestamps, the cutting of payloads into lines and
// the JSON form.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cmd/show/logs/line_format.hpp"

namespace kesu::cmd::show::logs {
namespace {

using namespace std::chrono;

// 2026-12-15T11:24:21.007Z
const system_clock::time_point kWhen = system_clock::time_point(milliseconds(1797333861007));
// The .007 also shows that milliseconds are padded to three digits.
constexpr const char* kWhenText = "2026-12-15T11:24:21.007Z";

TEST(LogLineFormat, TimesAreRfc3339InUtcWithMilliseconds) {
  EXPECT_EQ(Rfc3339Millis(system_clock::time_point()), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(Rfc3339Millis(kWhen), kWhenText);
  // 7 + 993 milliseconds make a full second, so the carry must reach the seconds field and leave
  // .000.
  EXPECT_EQ(Rfc3339Millis(kWhen + milliseconds(993)), "2026-12-15T11:24:22.000Z");
  // The cached second of the formatter must not leak into the next second.
  LineFormat format({.timestamps = true}, {});
  EXPECT_EQ(format.Format("d", "a", kWhen), std::string(kWhenText) + " a");
  // 7 + 1994 is 2001 milliseconds, which moves 21.007 to 23.001. The same formatter has just
  // printed second 21, so a stale cached value would show up here.
  EXPECT_EQ(format.Format("d", "b", kWhen + milliseconds(1994)), "2026-12-15T11:24:23.001Z b");
}

// With neither device prefixes nor times, the payload follows the lead text byte for byte,
// including a final line feed or an invalid byte. With either of them it is cut at line feeds,
// each piece gets its own prefix, empty pieces included, and the final line feed is dropped.
TEST(LogLineFormat, TextLines) {
  // The empty label makes "id-22" stand in for the name. "boiler-room", with 11 characters, sets
  // the width for all three devices.
  const std::vector<DeviceLabel> fleet = {{"id-1", "pump"}, {"id-22", ""}, {"id-3", "boiler-room"}};
  const std::string t = kWhenText;
  struct Case {
    const char* name;
    LineOptions options;
    std::vector<DeviceLabel> known;
    std::string device;
    std::string payload;
    std::string out;
  };
  // "pump" has 4 characters against 11, so 7 blanks of padding come before " | ". Labels are cut
  // to 40 characters: "pümpé-" with 40 x becomes those 6 characters, 33 x and an ellipsis. The
  // name of 100000 characters is cut as well, so it adds no padding to the other. Unescaped, the
  // label with the escape sequence counts 8 characters, which gives "x" 7 blanks.
  const Case cases[] = {
      {"one device: the payload as it came",
       {.lead = "Log Received: "},
       {},
       "d",
       "a\nb\n\xff",
       "Log Received: a\nb\n\xff"},
      {"one device, line feed at the end", {.lead = "Log Received: "}, {}, "d", "a\n", "Log Received: a\n"},
      {"one device with times: every line",
       {.lead = "Received a message: ", .timestamps = true},
       {},
       "d",
       "a\nb\n",
       t + " Received a message: a\n" + t + " b"},
      {"named device padded to the widest", {.fleet = true}, fleet, "id-1", "up", "pump        | up"},
      {"widest device", {.fleet = true}, fleet, "id-3", "up", "boiler-room | up"},
      {"no name: the identifier", {.fleet = true}, fleet, "id-22", "up", "id-22       | up"},
      {"every line prefixed, last line feed dropped",
       {.fleet = true},
       fleet,
       "id-1",
       "a\n\nb\n",
       "pump        | a\npump        | \npump        | b"},
      {"empty payload", {.fleet = true}, fleet, "id-1", "", "pump        | "},
      {"time, then device",
       {.fleet = true, .timestamps = true},
       fleet,
       "id-1",
       "a\nb",
       t + " pump        | a\n" + t + " pump        | b"},
      {"width counts characters, not bytes", {.fleet = true}, {{"a", "pümpé"}, {"b", "12345"}}, "b", "x", "12345 | x"},
      {"on a terminal, control characters in labels as escapes",
       {.fleet = true, .escapeLabels = true},
       {{"a", "pump\x1b[2J"}, {"b", "x"}},
       "a",
       "up",
       "pump\\x1b[2J | up"},
      {"a long name cut visibly, padding no wider",
       {.fleet = true},
       {{"a", std::string(100000, 'n')}, {"b", "pümpé-" + std::string(40, 'x')}},
       "b",
       "up",
       "pümpé-" + std::string(33, 'x') + "… | up"},
      {"elsewhere, labels as they came",
       {.fleet = true},
       {{"a", "pump\x1b[2J"}, {"b", "x"}},
       "b",
       "up",
       "x        | up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineFormat format(c.options, c.known);
    EXPECT_EQ(format.Format(c.device, c.payload, kWhen), c.out);
  }
}

// A device missing from the list is labelled with its identifier. "a-new-device" has 12
// characters, so from then on "pump" gets 8 blanks of padding; lines returned earlier keep their
// narrower form.
TEST(LogLineFormat, UnknownDevicesWidenThePrefixes) {
  LineFormat format({.fleet = true}, {{"a", "pump"}});
  EXPECT_EQ(format.Format("a", "1", kWhen), "pump | 1");
  EXPECT_EQ(format.Format("a-new-device", "2", kWhen), "a-new-device | 2");
  EXPECT_EQ(format.Format("a", "3", kWhen), "pump         | 3");
}

TEST(LogLineFormat, ADeviceKeepsItsColour) {
  // Builds a new formatter for each call, so an equal result shows that the colour depends on the
  // identifier and not on the order of messages, the list of devices or the name.
  auto colourOf = [](const std::string& id, const std::vector<DeviceLabel>& known) {
    LineFormat format({.fleet = true, .colour = true}, known);
    std::string out = format.Format(id, "x", kWhen);
    // The first "m" ends the colour sequence, so this returns the sequence without the label. It
    // relies on the line starting with that sequence.
    return out.substr(0, out.find('m') + 1);
  };
  const std::string pump = colourOf("pump-7", {});
  EXPECT_TRUE(pump.starts_with("\x1b[")) << pump;
  // The colour covers the label only; the padding follows it.
  LineFormat format({.fleet = true, .colour = true}, {{"pump-7", "ab"}, {"b", "abcd"}});
  // "ab" is two characters short of "abcd", so two blanks of padding and the one before the bar
  // follow the reset.
  EXPECT_EQ(format.Format("pump-7", "x", kWhen), pump + "ab\x1b[0m   | x");
  EXPECT_EQ(colourOf("pump-7", {{"other", "x"}, {"pump-7", "the pump"}}), pump);
  // Not every device the same colour.
  std::set<std::string> colours;
  for (int i = 0; i < 20; ++i) colours.insert(colourOf("device-" + std::to_string(i), {}));
  // The identifiers are fixed, so the result does not vary between runs; at least four different
  // colours are required among the twenty.
  EXPECT_GT(colours.size(), 3u);
}

// A message stays one object on one line however many line feeds it holds, and the colour option
// adds nothing to it. The name is left out when it is empty or the device is unknown. Each invalid
// byte becomes the replacement character U+FFFD, while valid UTF-8 is kept.
TEST(LogLineFormat, JsonObjects) {
  LineFormat format({.fleet = true, .timestamps = true, .json = true, .colour = true},
                    {{"id-1", "pump \"one\""}, {"id-2", ""}});
  struct Case {
    std::string device;
    std::string payload;
    nlohmann::json object;
  };
  const Case cases[] = {
      {"id-1",
       "two\nlines\t\"quoted\"",
       {{"device", "id-1"}, {"name", "pump \"one\""}, {"time", kWhenText}, {"message", "two\nlines\t\"quoted\""}}},
      {"id-2",
       "bad \xff\xfe bytes, ünïcode kept",
       {{"device", "id-2"}, {"time", kWhenText}, {"message", "bad \xef\xbf\xbd\xef\xbf\xbd bytes, ünïcode kept"}}},
      {"id-new", "", {{"device", "id-new"}, {"time", kWhenText}, {"message", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const std::string out = format.Format(c.device, c.payload, kWhen);
    EXPECT_EQ(out.find('\n'), std::string::npos) << out;
    // ordered_json keeps the keys as they stand in the text, which the checks for "device" first
    // and "message" last need. The conversion to plain json sorts them, so the comparison of
    // contents ignores order.
    auto parsed = nlohmann::ordered_json::parse(out);
    EXPECT_EQ(nlohmann::json(parsed), c.object);
    EXPECT_EQ(parsed.begin().key(), "device");
    EXPECT_EQ((--parsed.end()).key(), "message");
  }
}

// On a terminal the C1 controls a JSON text may hold raw are written as
// escapes: the object reads the same, the terminal sees nothing to act on.
TEST(LogLineFormat, JsonOnATerminalEscapesC1Controls) {
  // The UTF-8 form of U+009B, a single control character that a terminal may read like ESC
  // followed by "[".
  const std::string csi = "\xc2\x9b";
  for (const bool terminal : {false, true}) {
    LineFormat format({.json = true, .escapeJsonControls = terminal}, {{"id-1", "pump" + csi + "8m"}});
    const std::string out = format.Format("id-1", "x" + csi + "2J\x1b[0m", kWhen);
    // The raw character must be gone exactly when the option is set; without it the character
    // passes through.
    EXPECT_EQ(out.find(csi) == std::string::npos, terminal) << out;
    // JSON forbids raw control characters below 0x20 in strings, so ESC is escaped with either
    // setting.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    const auto parsed = nlohmann::json::parse(out);
    EXPECT_EQ(parsed["name"], "pump" + csi + "8m");
    EXPECT_EQ(parsed["message"], "x" + csi + "2J\x1b[0m");
  }
}

}  // namespace
}  // namespace kesu::cmd::show::logs
