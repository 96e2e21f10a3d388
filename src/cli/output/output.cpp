// The records of an answer are the answer itself when it is an array; else
// the elements of its first member whose value is an array of objects (the
// paged listings hold their records so); else the answer is one record. A
// listing whose answer object holds no such array but an empty one has no
// records.
//
// Tables follow kubectl's layout: a header of column names, one row per
// record, cells left-aligned, three blanks between columns, none at the end
// of a line, "<none>" for an empty or missing value. Column widths (and,
// for layouts without fixed columns, the columns themselves) come from the
// first kTableWindow records; later rows are printed as they come, so the
// table of a huge answer streams. Every value from the hub is escaped for a
// terminal when output goes to one.
#include "cli/output/output.hpp"

#include <algorithm>
#include <optional>
#include <ostream>

#include "cli/output/jq_filter.hpp"
#include "cli/terminal.hpp"
#include "util/ascii.hpp"

namespace kesu::cli {

using output::JsonKind;
using output::KindOf;

namespace {

constexpr std::string_view kNone = "<none>";
constexpr std::string_view kColumnGap = "   ";

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = util::AsciiUpper(c);
  return out;
}

// Display width of UTF-8 text: one per character.
size_t widthOf(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool isScalar(std::string_view value) {
  const JsonKind kind = KindOf(value);
  return kind != JsonKind::Object && kind != JsonKind::Array;
}

bool isArrayOfObjects(std::string_view value) {
  if (KindOf(value) != JsonKind::Array) return false;
  output::ElementReader elements(value);
  std::string_view element;
  bool any = false;
  while (elements.Next(element)) {
    if (KindOf(element) != JsonKind::Object) return false;
    any = true;
  }
  return any;
}

bool isEmptyArray(std::string_view value) {
  if (KindOf(value) != JsonKind::Array) return false;
  output::ElementReader elements(value);
  std::string_view element;
  return !elements.Next(element);
}

template <class Take>
void forEachElement(std::string_view array, Take&& take) {
  output::ElementReader elements(array);
  std::string_view element;
  while (elements.Next(element)) take(element);
}

template <class Take>
void forEachRecord(std::string_view answer, bool listing, Take&& take) {
  switch (KindOf(answer)) {
    case JsonKind::Array:
      forEachElement(answer, take);
      return;
    case JsonKind::Object: {
      output::MemberReader members(answer);
      std::string_view key, value;
      bool emptyList = false;
      while (members.Next(key, value)) {
        if (isArrayOfObjects(value)) {
          forEachElement(value, take);
          return;
        }
        emptyList = emptyList || isEmptyArray(value);
      }
      if (!(listing && emptyList)) take(answer);
      return;
    }
    default:
      take(answer);
  }
}

// The member names of a record's scalar values, in their order.
std::vector<std::string> scalarMembers(std::string_view record) {
  std::vector<std::string> names;
  if (KindOf(record) != JsonKind::Object) return names;
  output::MemberReader members(record);
  std::string_view key, value;
  while (members.Next(key, value)) {
    if (isScalar(value)) names.push_back(output::DecodeString(key));
  }
  return names;
}

// JSON text for a terminal: the control characters JSON lets strings hold
// as they are (DEL and the C1 controls) written as \u escapes, so that the
// line stays JSON of the same value and cannot drive the terminal. Compact
// JSON holds no other control character; one is escaped all the same.
std::string jsonForTerminal(std::string_view json) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    const bool c1 = c == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(json[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      const auto code = c1 ? static_cast<unsigned char>(json[++i]) : c;
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text of `value` for a cell or a line: "" for nothing to show.
std::string shown(std::optional<std::string_view> value, bool terminal) {
  if (!value) return {};
  std::string text = output::CellText(*value);
  if (text == "[]" || text == "{}") return {};
  return terminal ? EscapeControls(text) : text;
}

// The identifier of a record for `name`.
std::optional<std::string_view> identifierOf(std::string_view record, const RecordKind& kind) {
  if (KindOf(record) != JsonKind::Object) return record;
  if (!kind.idMember.empty()) return output::Member(record, kind.idMember);
  for (const char* name : {"id", "name"}) {
    if (auto value = output::Member(record, name); value && isScalar(*value)) return value;
  }
  output::MemberReader members(record);
  std::string_view key, value;
  while (members.Next(key, value)) {
    if (isScalar(value)) return value;
  }
  return std::nullopt;
}

// Rows of cells with their widths.
class TableWriter {
 public:
  TableWriter(std::ostream& out, const RecordOutput& output) : out_(out), output_(output) {}

  void Add(std::string_view record) {
    if (widths_) {
      if (!columns_.empty()) writeRow(cellsOf(record));
      return;
    }
    window_.emplace_back(record);
    if (window_.size() >= kTableWindow) flushWindow();
  }

  void Finish() {
    if (!widths_) flushWindow();
  }

 private:
  // The columns once the window is known: the kind's, or custom ones; for a
  // layout of the hub's own the scalar members seen (at most six for a
  // table); `wide` adds every other scalar member.
  void settleColumns() {
    const OutputFormat& format = output_.format;
    if (format.format == Format::CustomColumns) {
      columns_ = format.columns;
      return;
    }
    const bool wide = format.format == Format::Wide;
    const bool texts = std::none_of(window_.begin(), window_.end(),
                                    [](const std::string& record) { return KindOf(record) == JsonKind::Object; });
    columns_ = output_.kind.columns;
    if (texts) {
      columns_ = {MemberColumn("NAME", "")};
      return;
    }
    if (!columns_.empty() && !wide) return;
    const bool fixed = !columns_.empty();
    std::vector<std::string> seen;
    for (const auto& record : window_) {
      for (auto& name : scalarMembers(record)) {
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(std::move(name));
      }
    }
    for (const auto& name : seen) {
      const bool shownAlready = std::any_of(columns_.begin(), columns_.end(), [&](const Column& c) {
        return c.path.size() == 1 && util::EqualsIgnoringAsciiCase(c.path.front().member, name);
      });
      if (shownAlready) continue;
      if (!wide && !fixed && columns_.size() >= 6) break;
      columns_.push_back(MemberColumn(upper(name), name));
    }
  }

  std::vector<std::string> cellsOf(std::string_view record) const {
    std::vector<std::string> cells;
    cells.reserve(columns_.size());
    const output::ObjectIndex members(record);
    for (const Column& column : columns_) {
      std::string text = shown(output::At(record, column.path, &members), output_.terminal);
      cells.push_back(text.empty() ? std::string(kNone) : std::move(text));
    }
    return cells;
  }

  void flushWindow() {
    if (window_.empty()) {
      widths_.emplace();
      return;
    }
    settleColumns();
    if (columns_.empty()) {  // records without a scalar member: nothing to tabulate
      window_.clear();
      widths_.emplace();
      return;
    }
    std::vector<std::string> header;
    for (const Column& column : columns_) {
      header.push_back(output_.terminal ? EscapeControls(column.header) : column.header);
    }
    std::vector<std::vector<std::string>> rows;
    rows.reserve(window_.size());
    for (const auto& record : window_) rows.push_back(cellsOf(record));
    widths_.emplace(columns_.size(), 0);
    for (size_t i = 0; i < header.size(); ++i) (*widths_)[i] = widthOf(header[i]);
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) (*widths_)[i] = std::max((*widths_)[i], widthOf(row[i]));
    }
    window_.clear();
    writeRow(header);
    for (const auto& row : rows) writeRow(row);
  }

  void writeRow(const std::vector<std::string>& cells) {
    line_.clear();
    for (size_t i = 0; i < cells.size(); ++i) {
      line_ += cells[i];
      if (i + 1 < cells.size()) {
        const size_t width = widthOf(cells[i]);
        if (width < (*widths_)[i]) line_.append((*widths_)[i] - width, ' ');
        line_ += kColumnGap;
      }
    }
    while (!line_.empty() && (line_.back() == ' ' || line_.back() == '\t')) line_.pop_back();
    line_ += '\n';
    out_ << line_;
  }

  std::ostream& out_;
  const RecordOutput& output_;
  std::vector<std::string> window_;  // records waiting for the widths
  std::vector<Column> columns_;
  std::optional<std::vector<size_t>> widths_;  // set once the window is out
  std::string line_;
};

// One record at a time, in the chosen format.
class RecordWriter {
 public:
  RecordWriter(std::ostream& out, const RecordOutput& output) : out_(out), output_(output), table_(out, output) {}

  void Add(std::string_view record) {
    switch (output_.format.format) {
      case Format::Name: {
        const std::string id = shown(identifierOf(record, output_.kind), output_.terminal);
        if (!id.empty()) out_ << id << '\n';
        return;
      }
      case Format::Jsonl: {
        const std::string line = output::Compact(record);
        out_ << (output_.terminal ? jsonForTerminal(line) : line) << '\n';
        return;
      }
      case Format::Json:  // only with --jq, whose results are printed before this
        return;
      case Format::Table:
      case Format::Wide:
      case Format::CustomColumns:
        table_.Add(record);
        return;
    }
  }

  void Finish() { table_.Finish(); }

 private:
  std::ostream& out_;
  const RecordOutput& output_;
  TableWriter table_;
};

}  // namespace

std::expected<void, std::string> PrintRecords(std::ostream& out, std::string_view answer, const RecordOutput& output) {
  RecordWriter writer(out, output);
  if (!output.jq) {
    forEachRecord(answer, output.listing, [&](std::string_view record) { writer.Add(record); });
    writer.Finish();
    return {};
  }
  // The filter's results: printed as they are for json (strings raw), else
  // each one is a record (an array, each of its elements).
  const bool raw = output.format.format == Format::Json;
  auto ran = output.jq->Run(answer, [&](const JqFilter::Result& result) {
    if (raw) {
      if (!result.isString) {
        out << (output.terminal ? jsonForTerminal(result.json) : result.json) << '\n';
        return;
      }
      const std::string text = output::DecodeString(result.json);
      out << (output.terminal ? EscapeControls(text) : text) << '\n';
    } else if (KindOf(result.json) == JsonKind::Array) {
      forEachElement(result.json, [&](std::string_view record) { writer.Add(record); });
    } else {
      writer.Add(result.json);
    }
  });
  writer.Finish();
  return ran;
}

}  // namespace kesu::cli
