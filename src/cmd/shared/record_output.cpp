#include "cmd/shared/record_output.hpp"

#include <cstdlib>
#include <memory>

#include "cli/output/jq_filter.hpp"
#include "config/config.hpp"

namespace kesu::cmd::shared {
namespace {

using cli::MemberColumn;

constexpr const char* kOutputVariable = "KESU_OUTPUT";
constexpr const char* kOutputKey = "output";

// The format the user asked for and where it came from ("" for the flag).
struct Asked {
  std::string text = "json";
  std::string source;
};

Asked askedFormat(const cli::Command& cmd) {
  if (cmd.flags.Changed("output")) return {cmd.flags.GetText("output"), ""};
  if (const char* variable = std::getenv(kOutputVariable); variable != nullptr && *variable != '\0') {
    return {variable, kOutputVariable};
  }
  if (std::string key = config::GetString(kOutputKey); !key.empty()) {
    return {std::move(key), "the configuration key output"};
  }
  return {};
}

std::expected<cli::RecordOutput, std::string> settle(const cli::Command& cmd, const cli::RecordKind& kind,
                                                     Answers answers) {
  const Asked asked = askedFormat(cmd);
  auto format = cli::ParseOutputFormat(asked.text, asked.source);
  if (!format) return std::unexpected(format.error());
  cli::RecordOutput output{.format = std::move(*format),
                           .kind = kind,
                           .listing = answers == Answers::Listing,
                           .terminal = cmd.Io().outIsTerminal};
  if (!cmd.flags.Changed("jq")) return output;
  const cli::Format chosen = output.format.format;
  if (chosen == cli::Format::Table || chosen == cli::Format::Wide) {
    // A default of the user's gives way to the filter; a format on this
    // command line does not.
    if (asked.source.empty()) {
      return std::unexpected("--jq cannot be used with -o " + asked.text + ": use json, name, jsonl or custom-columns");
    }
    output.format = cli::OutputFormat{};
  }
  auto filter = cli::JqFilter::Compile(cmd.flags.GetText("jq"));
  if (!filter) return std::unexpected(filter.error());
  output.jq = std::move(*filter);
  return output;
}

// Completes the formats; "custom-columns=" goes on with the columns.
cli::Completion completeFormats(const std::string& toComplete) {
  cli::Completion completion{{}, true};
  for (std::string_view name : cli::kFormatNames) {
    if (name.starts_with(toComplete)) completion.candidates.emplace_back(name);
  }
  completion.noSpace = completion.candidates.size() == 1 && completion.candidates.front().ends_with("=");
  return completion;
}

}  // namespace

void PrintsRecords(cli::Command& cmd, cli::RecordKind kind, Answers answers, RecordsRun run) {
  cmd.flags.Text("output", 'o', "", "Output format: " + cli::FormatList() + " (see kesu help output)")
      .Completes(completeFormats);
  cmd.flags.Text("jq", 0, "", "Filter the answer with a jq expression; strings print raw");
  auto chosen = std::make_shared<cli::RecordOutput>();
  cmd.preRun = [chosen, kind = std::move(kind), answers, own = std::move(cmd.preRun)](
                   cli::Command& self, const cli::Args& args) -> std::optional<cli::Refusal> {
    auto settled = settle(self, kind, answers);
    if (!settled) return cli::Refusal{settled.error()};
    *chosen = std::move(*settled);
    return own ? own(self, args) : std::nullopt;
  };
  cmd.run = [chosen, run = std::move(run)](cli::Command& self, const cli::Args& args) {
    return run(self, args, *chosen);
  };
}

cli::RecordKind DeviceRecords() {
  return {{MemberColumn("NAME", "DeviceName"), MemberColumn("ID", "DeviceUUID"), MemberColumn("SERIAL", "serialNumber"),
           MemberColumn("CPU", "cpu"), MemberColumn("TARGET", "target")},
          "DeviceUUID"};
}

cli::RecordKind GroupRecords() {
  return {{MemberColumn("NAME", "name"), MemberColumn("ID", "id"), MemberColumn("DESCRIPTION", "description")}, "id"};
}

cli::RecordKind TenantRecords() {
  return {{MemberColumn("NAME", "name"), MemberColumn("ID", "id"), MemberColumn("ACCOUNT", "accountName")}, "id"};
}

cli::RecordKind AccountRecords() {
  return {{MemberColumn("NAME", "Name"), MemberColumn("ID", "AccountUUID"), MemberColumn("DESCRIPTION", "Description")},
          "AccountUUID"};
}

cli::RecordKind TextRecords() { return {{MemberColumn("NAME", "")}, ""}; }

cli::RecordKind HubLayout() { return {}; }

}  // namespace kesu::cmd::shared
