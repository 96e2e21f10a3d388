// The record output on any bytes. JSON that passes the syntax check is
// printed in every format, on a terminal and in a pipe; other bytes are
// walked as well, since the readers must stay inside any text. Properties:
// every jsonl line is JSON; on a terminal no table line ends in a blank and
// no control character arrives but the line feeds and tabs of the layout.
#include <sstream>
#include <string>
#include <vector>

#include "cli/output/output.hpp"
#include "fuzz_support.hpp"
#include "hub/reindent.hpp"

namespace {

using kesu::cli::MemberColumn;

std::vector<kesu::cli::RecordOutput> outputs() {
  std::vector<kesu::cli::RecordOutput> all;
  const kesu::cli::RecordKind devices{{MemberColumn("NAME", "DeviceName"), MemberColumn("ID", "DeviceUUID")},
                                      "DeviceUUID"};
  for (const char* format : {"table", "wide", "name", "jsonl", "custom-columns=A:.a[1].b,B:.,C:.x.y"}) {
    for (const bool terminal : {false, true}) {
      for (const bool listing : {false, true}) {
        for (const auto& kind : {devices, kesu::cli::RecordKind{}}) {
          all.push_back({.format = kesu::cli::ParseOutputFormat(format).value(),
                         .kind = kind,
                         .listing = listing,
                         .terminal = terminal});
        }
      }
    }
  }
  return all;
}

void checkLines(const std::string& text, const kesu::cli::RecordOutput& output, bool valid) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto format = output.format.format;
    if (valid && format == kesu::cli::Format::Jsonl) {
      kesu::fuzz::Check(kesu::hub::ValidateJson(line).has_value(), "a jsonl line is JSON");
    }
    // In a pipe a value's own line feeds break its row, as they are.
    if (output.terminal && (format == kesu::cli::Format::Table || format == kesu::cli::Format::Wide)) {
      kesu::fuzz::Check(line.empty() || (line.back() != ' ' && line.back() != '\t'), "no blank ends a table line");
    }
    if (output.terminal) {
      for (size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool c1 = byte == 0xC2 && i + 1 < line.size() && (static_cast<unsigned char>(line[i + 1]) & 0xE0) == 0x80;
        kesu::fuzz::Check((byte >= 0x20 || byte == '\t') && byte != 0x7F && !c1,
                          "a terminal gets no control character");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<kesu::cli::RecordOutput> all = outputs();
  const std::string_view text = kesu::fuzz::AsText(data, size);
  const bool valid = kesu::hub::ValidateJson(text).has_value();
  for (const auto& output : all) {
    std::ostringstream out;
    kesu::fuzz::Check(kesu::cli::PrintRecords(out, text, output).has_value(), "printing without jq cannot fail");
    checkLines(out.str(), output, valid);
  }
  return 0;
}
