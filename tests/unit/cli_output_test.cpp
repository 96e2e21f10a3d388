// Printing an answer's records: where the records are found, each format's
// exact text for a device page, a bare array, a list of texts and a layout
// of the hub's own, escaping for a terminal, the table window, jq filters.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/output/jq_filter.hpp"
#include "cli/output/output.hpp"
#include "cmd/shared/record_output.hpp"

namespace kesu::cli {
namespace {

using cmd::shared::DeviceRecords;
using cmd::shared::HubLayout;
using cmd::shared::TextRecords;

// Two devices; the second spells deviceName in another case and lacks values.
constexpr std::string_view kDevices =
    R"([ {"DeviceUUID": "d-1", "DeviceName": "pump-1", "serialNumber": "S1", "cpu": "esp32", "target": "xtensa",
          "enabled": true},
         {"DeviceUUID": "d-22", "deviceName": "pump-22", "serialNumber": "", "cpu": "nrf52", "target": null} ])";

std::string devicePage() { return R"({"index": 1, "total": 2, "devices": )" + std::string(kDevices) + "}"; }

RecordOutput outputOf(std::string_view format, RecordKind kind, bool terminal = false) {
  auto parsed = ParseOutputFormat(format);
  EXPECT_TRUE(parsed.has_value()) << format;
  return RecordOutput{
      .format = parsed.value_or(OutputFormat{}), .kind = std::move(kind), .listing = true, .terminal = terminal};
}

std::string print(std::string_view answer, const RecordOutput& output) {
  std::ostringstream out;
  auto printed = PrintRecords(out, answer, output);
  EXPECT_TRUE(printed.has_value()) << printed.error();
  return out.str();
}

const std::string kDeviceTable =
    "NAME      ID     SERIAL   CPU     TARGET\n"
    "pump-1    d-1    S1       esp32   xtensa\n"
    "pump-22   d-22   <none>   nrf52   <none>\n";

TEST(RecordOutput, EachFormatOfADevicePageAndABareArray) {
  struct Case {
    std::string format;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"table", kDeviceTable},
      {"wide",
       "NAME      ID     SERIAL   CPU     TARGET   ENABLED\n"
       "pump-1    d-1    S1       esp32   xtensa   true\n"
       "pump-22   d-22   <none>   nrf52   <none>   <none>\n"},
      {"name", "d-1\nd-22\n"},
      {"jsonl",
       R"({"DeviceUUID":"d-1","DeviceName":"pump-1","serialNumber":"S1","cpu":"esp32","target":"xtensa","enabled":true})"
       "\n"
       R"({"DeviceUUID":"d-22","deviceName":"pump-22","serialNumber":"","cpu":"nrf52","target":null})"
       "\n"},
      {"custom-columns=DEVICE:.DeviceName,ON:{.enabled}",
       "DEVICE    ON\n"
       "pump-1    true\n"
       "pump-22   <none>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print(devicePage(), outputOf(c.format, DeviceRecords())), c.out) << c.format << " page";
    EXPECT_EQ(print(kDevices, outputOf(c.format, DeviceRecords())), c.out) << c.format << " array";
  }
}

TEST(RecordOutput, ListsOfTextsAreTheirOwnNames) {
  const std::string names = R"(["hello", "world:v1"])";
  EXPECT_EQ(print(names, outputOf("table", TextRecords())), "NAME\nhello\nworld:v1\n");
  EXPECT_EQ(print(names, outputOf("wide", TextRecords())), "NAME\nhello\nworld:v1\n");
  EXPECT_EQ(print(names, outputOf("name", TextRecords())), "hello\nworld:v1\n");
  EXPECT_EQ(print(names, outputOf("jsonl", TextRecords())), "\"hello\"\n\"world:v1\"\n");
  EXPECT_EQ(print(names, outputOf("custom-columns=TAG:.", TextRecords())), "TAG\nhello\nworld:v1\n");
}

TEST(RecordOutput, HubLayoutsShowTheirScalarMembers) {
  // Nested values are no columns; the columns of all records are joined in order.
  const std::string containers =
      R"([{"name": "web", "image_ref": "web:1", "env": ["A=1"], "status": "running"},
          {"id": "c2", "name": "db", "image_ref": "db:2"}])";
  EXPECT_EQ(print(containers, outputOf("table", HubLayout())),
            "NAME   IMAGE_REF   STATUS    ID\n"
            "web    web:1       running   <none>\n"
            "db     db:2        <none>    c2\n");
  // Identifier: id, else name.
  EXPECT_EQ(print(containers, outputOf("name", HubLayout())), "web\nc2\n");
  EXPECT_EQ(print(containers, outputOf("custom-columns=ENV:.env[0],MISSING:.env[5],DEEP:.status.deeper", HubLayout())),
            "ENV      MISSING   DEEP\n"
            "A=1      <none>    <none>\n"
            "<none>   <none>    <none>\n");

  // A table stops at six columns; wide shows them all.
  const std::string many = R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"nested":{"h":8}})";
  EXPECT_EQ(print(many, outputOf("table", HubLayout())), "A   B   C   D   E   F\n1   2   3   4   5   6\n");
  EXPECT_EQ(print(many, outputOf("wide", HubLayout())), "A   B   C   D   E   F   G\n1   2   3   4   5   6   7\n");
  // Without an id or a name, the first scalar member identifies the record.
  EXPECT_EQ(print(many, outputOf("name", HubLayout())), "1\n");
  // Nothing scalar, nothing to tabulate.
  EXPECT_EQ(print(R"({"reported": {"a": 1}, "desired": {}})", outputOf("table", HubLayout())), "");
}

TEST(RecordOutput, RecordsAreTheFirstArrayOfObjectsElseTheAnswer) {
  struct Case {
    std::string answer;
    bool listing;
    std::string lines;
  };
  const std::vector<Case> cases = {
      // Arrays of texts, empty arrays and later arrays of objects are passed over.
      {R"({"tags": ["x"], "none": [], "items": [{"id": "a"}, {"id": "b"}], "more": [{"id": "c"}]})", true,
       "{\"id\":\"a\"}\n{\"id\":\"b\"}\n"},
      {R"({"tags": ["x"], "items": [{"id": "a"}, 3]})", true, "{\"tags\":[\"x\"],\"items\":[{\"id\":\"a\"},3]}\n"},
      // No array of objects: a listing's empty list holds no records; a single record is the object.
      {R"({"total": 0, "devices": []})", true, ""},
      {R"({"id": "g1", "members": []})", false, "{\"id\":\"g1\",\"members\":[]}\n"},
      {R"([])", true, ""},
      {R"("just text")", false, "\"just text\"\n"},
  };
  for (const auto& c : cases) {
    RecordOutput output = outputOf("jsonl", HubLayout());
    output.listing = c.listing;
    EXPECT_EQ(print(c.answer, output), c.lines) << c.answer;
  }
}

TEST(RecordOutput, HubTextIsEscapedOnATerminalOnly) {
  const std::string answer =
      R"([{"DeviceUUID": "d\u001b]0;owned\u0007", "DeviceName": "a\u001b[31mred", "x": "\u009b"}])";
  const std::string raw = print(answer, outputOf("name", DeviceRecords()));
  EXPECT_EQ(raw, "d\x1b]0;owned\x07\n");
  EXPECT_EQ(print(answer, outputOf("name", DeviceRecords(), true)), "d\\x1b]0;owned\\x07\n");
  EXPECT_EQ(print(answer, outputOf("custom-columns=N:.DeviceName,X:.x", DeviceRecords(), true)),
            "N              X\na\\x1b[31mred   \\x9b\n");
  EXPECT_EQ(print(answer, outputOf("custom-columns=N:.DeviceName", DeviceRecords())), "N\na\x1b[31mred\n");

  // JSON lines stay JSON of the same value: the controls strings may hold raw become \u escapes.
  const std::string controls =
      "[{\"n\": \"a\xc2\x9b"
      "b\x7f\"}]";
  EXPECT_EQ(print(controls, outputOf("jsonl", HubLayout(), true)), "{\"n\":\"a\\u009bb\\u007f\"}\n");
  EXPECT_EQ(print(controls, outputOf("jsonl", HubLayout())),
            "{\"n\":\"a\xc2\x9b"
            "b\x7f\"}\n");
}

TEST(RecordOutput, TableWidthsComeFromTheFirstThousandRows) {
  std::string answer = "[";
  for (size_t i = 0; i < kTableWindow; ++i) answer += R"({"n": "a", "v": "1"},)";
  answer += R"({"n": "a-much-longer-name", "v": "2"}, {"n": "b", "v": "3"}])";
  const auto lines = print(answer, outputOf("custom-columns=N:.n,V:.v", HubLayout()));
  std::vector<std::string> split;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) split.push_back(line);
  ASSERT_EQ(split.size(), kTableWindow + 3);
  EXPECT_EQ(split[0], "N   V");
  EXPECT_EQ(split[1], "a   1");
  EXPECT_EQ(split[kTableWindow + 1], "a-much-longer-name   2");
  EXPECT_EQ(split[kTableWindow + 2], "b   3");
}

TEST(RecordOutput, UnicodeCellsAlignByCharacterAndLinesEndWithoutBlanks) {
  EXPECT_EQ(print(R"([{"n": "café", "d": "x  "}, {"n": "abcde", "d": ""}])", outputOf("table", HubLayout())),
            "N       D\ncafé    x\nabcde   <none>\n");
}

TEST(OutputFormat, NamesAndColumnsAreCheckedWithTheirSource) {
  struct Case {
    std::string text;
    std::string source;
    std::string error;  // "" when accepted
  };
  const std::string formats = "json, table, wide, name, jsonl, custom-columns=HEADER:PATH,...";
  const std::string columnsHelp = ": expected custom-columns=HEADER:PATH,... with PATH such as .name or .items[0].id";
  const std::vector<Case> cases = {
      {"json", "", ""},
      {"custom-columns=A:.a.b[2].c,B:.", "", ""},
      {"Table", "", "unknown output format \"Table\": use one of " + formats},
      {"yaml", "KESU_OUTPUT", "unknown output format \"yaml\" in KESU_OUTPUT: use one of " + formats},
      {"", "", "unknown output format \"\": use one of " + formats},
      {"custom-columns=", "", "invalid custom-columns format \"custom-columns=\"" + columnsHelp},
      {"custom-columns=A", "", "invalid custom-columns format \"custom-columns=A\"" + columnsHelp},
      {"custom-columns=:.a", "", "invalid custom-columns format \"custom-columns=:.a\"" + columnsHelp},
      {"custom-columns=A:a", "", "invalid custom-columns format \"custom-columns=A:a\"" + columnsHelp},
      {"custom-columns=A:.a,", "", "invalid custom-columns format \"custom-columns=A:.a,\"" + columnsHelp},
      {"custom-columns=A:.a[x]", "k", "invalid custom-columns format \"custom-columns=A:.a[x]\" in k" + columnsHelp},
      {"custom-columns=A:.a..b", "", "invalid custom-columns format \"custom-columns=A:.a..b\"" + columnsHelp},
      {"custom-columns=A:.a.", "", "invalid custom-columns format \"custom-columns=A:.a.\"" + columnsHelp},
  };
  for (const auto& c : cases) {
    auto parsed = ParseOutputFormat(c.text, c.source);
    EXPECT_EQ(parsed.has_value(), c.error.empty()) << c.text;
    if (!parsed) {
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
  auto columns = ParseOutputFormat("custom-columns=A:.a.b[2].c");
  ASSERT_TRUE(columns.has_value());
  ASSERT_EQ(columns->columns.size(), 1u);
  const output::Path& path = columns->columns[0].path;
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[1].member, "b");
  EXPECT_EQ(path[1].index, 2u);
  EXPECT_EQ(path[2].member, "c");
}

// --- jq

RecordOutput withFilter(std::string_view format, std::string_view expression) {
  RecordOutput output = outputOf(format, DeviceRecords());
  auto filter = JqFilter::Compile(expression);
  EXPECT_TRUE(filter.has_value()) << filter.error();
  if (filter) output.jq = *filter;
  return output;
}

TEST(JqOutput, ResultsOnALineEachStringsRaw) {
  EXPECT_EQ(print(devicePage(), withFilter("json", ".devices[] | .DeviceName // .deviceName")), "pump-1\npump-22\n");
  EXPECT_EQ(print(devicePage(), withFilter("json", R"(.devices[0] | {DeviceUUID, n: 1.5}, "tab\there", 7)")),
            "{\"DeviceUUID\":\"d-1\",\"n\":1.5}\ntab\there\n7\n");
  // The results are the records of the other formats; an array holds several.
  EXPECT_EQ(print(devicePage(), withFilter("name", R"([.devices[] | select(.cpu == "nrf52")])")), "d-22\n");
  EXPECT_EQ(print(devicePage(), withFilter("jsonl", ".devices[].serialNumber")), "\"S1\"\n\"\"\n");
  EXPECT_EQ(print(devicePage(), withFilter("custom-columns=C:.cpu", ".devices[]")), "C\nesp32\nnrf52\n");
}

TEST(JqOutput, StringsAreEscapedOnATerminal) {
  RecordOutput output = withFilter("json", R"("a\u001b[2Jb")");
  EXPECT_EQ(print("{}", output), "a\x1b[2Jb\n");
  output.terminal = true;
  EXPECT_EQ(print("{}", output), "a\\x1b[2Jb\n");
}

TEST(JqOutput, CompileAndRuntimeErrors) {
  auto broken = JqFilter::Compile(".devices[");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("invalid --jq expression: syntax error")) << broken.error();
  EXPECT_EQ(broken.error().find('\n'), std::string::npos) << broken.error();
  EXPECT_EQ(broken.error().find("compile error"), std::string::npos) << broken.error();

  auto unknown = JqFilter::Compile(".a | nosuchfunction");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with("invalid --jq expression: nosuchfunction/0 is not defined"))
      << unknown.error();

  // Results before the error are printed; the error is the line to print.
  std::ostringstream out;
  auto ran = PrintRecords(out, devicePage(), withFilter("json", ".index, .total.x"));
  EXPECT_EQ(out.str(), "1\n");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "Cannot index number with string \"x\"");

  auto raised = PrintRecords(out, "{}", withFilter("json", R"(error({"code": 7}))"));
  ASSERT_FALSE(raised.has_value());
  EXPECT_EQ(raised.error(), R"({"code":7})");
}

}  // namespace
}  // namespace kesu::cli
