// Printing a hub answer for people and for scripts: the answer's records as a
// table, their identifiers, JSON lines, chosen columns, or what a jq filter
// makes of the answer. The default (json without a filter) is the
// re-indented answer, printed by the status tables as before.
#pragma once

#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output/json_text.hpp"

namespace kesu::cli {

class JqFilter;

enum class Format { Json, Table, Wide, Name, Jsonl, CustomColumns };

// The formats as a user names them, for messages and completion.
inline constexpr std::string_view kFormatNames[] = {"json", "table", "wide", "name", "jsonl", "custom-columns="};
// "json, table, wide, name, jsonl, custom-columns=HEADER:PATH,..."
std::string FormatList();

struct Column {
  std::string header;
  output::Path path;
};

struct OutputFormat {
  Format format = Format::Json;
  std::vector<Column> columns;  // custom-columns only
};

// A format as given to -o, or by `source` (the variable or key it was read
// from). Errors name the text and the source: "unknown output format \"xml\"
// in KESU_OUTPUT: use one of json, table, ...".
std::expected<OutputFormat, std::string> ParseOutputFormat(std::string_view text, std::string_view source = "");

// What one command's records are: their table columns and the member that
// identifies one (`name`). A kind without columns is one of the hub's own
// layouts: its records' scalar members are its columns, and its identifier
// is `id`, else `name`, else the first scalar member. Records that are not
// objects (lists of texts) are their own NAME and identifier.
struct RecordKind {
  std::vector<Column> columns;
  std::string idMember;
};

// A column of a record kind: a header and one member name.
Column MemberColumn(std::string header, std::string member);

// How a command prints the records of its answers.
struct RecordOutput {
  OutputFormat format;
  std::shared_ptr<JqFilter> jq;  // --jq: the compiled filter, else null
  RecordKind kind;
  // A listing: an empty array in the answer object is its (empty) list of
  // records, where a single record would be the object itself.
  bool listing = false;
  // Text from the hub is shown with its control characters escaped.
  bool terminal = false;

  // False for the default, which prints the re-indented answer.
  bool Replaces() const { return format.format != Format::Json || jq != nullptr; }
};

// Prints `answer` (valid JSON) as `output` asks, streaming: table widths are
// taken from at most the first kTableWindow records. An error is the line to
// print (a jq runtime error); what was printed before it stays.
std::expected<void, std::string> PrintRecords(std::ostream& out, std::string_view answer, const RecordOutput& output);

inline constexpr size_t kTableWindow = 1000;

}  // namespace kesu::cli
