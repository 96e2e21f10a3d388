// Output formats as the user names them: a format's name, or kubectl's
// custom-columns=HEADER:PATH,... with member paths such as .a.b or .a[0].b.
#include "cli/output/output.hpp"

namespace kesu::cli {
namespace {

constexpr std::string_view kCustomColumns = "custom-columns=";

// A member path: ".a.b", ".a[0].b", "." for the record itself; kubectl's
// "{.a.b}" too.
std::optional<output::Path> parsePath(std::string_view text) {
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.front() != '.') return std::nullopt;
  output::Path path;
  size_t at = 1;
  while (at < text.size()) {
    output::PathStep step;
    const size_t end = text.find_first_of(".[", at);
    // Without a further separator `end` is npos, and substr cuts the oversized length at the end
    // of the text.
    step.member = std::string(text.substr(at, end - at));
    at = end == std::string_view::npos ? text.size() : end;
    if (at < text.size() && text[at] == '[') {
      const size_t close = text.find(']', at);
      if (close == std::string_view::npos || close == at + 1) return std::nullopt;
      size_t index = 0;
      for (char c : text.substr(at + 1, close - at - 1)) {
        // The limit is tested before another digit is added, so the largest index that passes is
        // 10,000,009 and the multiplication cannot overflow.
        if (c < '0' || c > '9' || index > 1'000'000) return std::nullopt;
        index = index * 10 + static_cast<size_t>(c - '0');
      }
      step.index = index;
      at = close + 1;
    }
    // An index without a name is fine: ".[0]" on an array, or the second index in ".a[0][1]".
    if (step.member.empty() && !step.index) return std::nullopt;  // ".." or a trailing "."
    path.push_back(std::move(step));
    if (at < text.size()) {
      if (text[at] == '.') {
        ++at;
        if (at == text.size()) return std::nullopt;
      } else if (text[at] != '[') {
        return std::nullopt;
      }
    }
  }
  return path;
}

// " in KESU_OUTPUT" for a format that did not come from the command line.
std::string from(std::string_view source) { return source.empty() ? "" : " in " + std::string(source); }

std::expected<std::vector<Column>, std::string> parseColumns(std::string_view columnList, std::string_view given,
                                                             std::string_view source) {
  const auto refuse = [&] {
    return std::unexpected("invalid custom-columns format \"" + std::string(given) + "\"" + from(source) +
                           ": expected custom-columns=HEADER:PATH,... with PATH such as .name or .items[0].id");
  };
  std::vector<Column> columns;
  size_t at = 0;
  // With <= an empty list or a trailing comma still yields one empty entry, which has no colon and
  // is refused. After a last entry that is complete, `at` is one past the size and the loop ends.
  while (at <= columnList.size()) {
    size_t end = columnList.find(',', at);
    if (end == std::string_view::npos) end = columnList.size();
    const std::string_view entry = columnList.substr(at, end - at);
    // The first colon splits the entry, so a header can hold neither a colon nor a comma.
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) return refuse();
    auto path = parsePath(entry.substr(colon + 1));
    if (!path) return refuse();
    columns.push_back(Column{std::string(entry.substr(0, colon)), std::move(*path)});
    at = end + 1;
  }
  return columns;
}

}  // namespace

std::string FormatList() { return "json, table, wide, name, jsonl, custom-columns=HEADER:PATH,..."; }

// Names must match exactly, so "Table" is refused. `source` only words the error: empty for the
// command line, else the place the format came from.
std::expected<OutputFormat, std::string> ParseOutputFormat(std::string_view text, std::string_view source) {
  static constexpr std::pair<std::string_view, Format> kNamed[] = {
      {"json", Format::Json}, {"table", Format::Table}, {"wide", Format::Wide},
      {"name", Format::Name}, {"jsonl", Format::Jsonl},
  };
  for (const auto& [name, format] : kNamed) {
    if (text == name) return OutputFormat{format, {}};
  }
  if (text.starts_with(kCustomColumns)) {
    auto columns = parseColumns(text.substr(kCustomColumns.size()), text, source);
    if (!columns) return std::unexpected(columns.error());
    return OutputFormat{Format::CustomColumns, std::move(*columns)};
  }
  return std::unexpected("unknown output format \"" + std::string(text) + "\"" + from(source) + ": use one of " +
                         FormatList());
}

// The name is used as one step without going through parsePath, so a member called "a.b" is looked
// up whole.
Column MemberColumn(std::string header, std::string member) {
  return Column{std::move(header), {output::PathStep{std::move(member), std::nullopt}}};
}

}  // namespace kesu::cli
