// -o/--output and --jq on the commands that print a hub answer's JSON: the
// flags, the user's default (KESU_OUTPUT, then the configuration key
// `output`), and the record kinds the commands print.
#pragma once

#include <functional>

#include "cli/command.hpp"
#include "cli/output/output.hpp"

namespace kesu::cmd::shared {

// A run step handed the output the user chose.
using RecordsRun = std::function<int(cli::Command&, const cli::Args&, const cli::RecordOutput&)>;

// Whether the command's answers are listings (an empty list in a page object
// means no records) or single records.
enum class Answers { Listing, Record };

// Adds -o/--output and --jq to `cmd` and makes `run` its run step. Before
// the command's own pre-run step (which must be set already), the format is
// settled (the flag, else KESU_OUTPUT, else the key `output`, else json) and
// the jq filter compiled: an unknown format or a filter that does not
// compile is refused before any request is sent.
void PrintsRecords(cli::Command& cmd, cli::RecordKind kind, Answers answers, RecordsRun run);

// The record kinds of the hub's answers.
cli::RecordKind DeviceRecords();   // NAME ID SERIAL CPU TARGET, identified by DeviceUUID
cli::RecordKind GroupRecords();    // NAME ID DESCRIPTION, by id
cli::RecordKind TenantRecords();   // NAME ID ACCOUNT, by id
cli::RecordKind AccountRecords();  // NAME ID DESCRIPTION, by AccountUUID
cli::RecordKind TextRecords();     // lists of texts: NAME, the text itself
cli::RecordKind HubLayout();       // a layout of the hub's own: its scalar members

}  // namespace kesu::cmd::shared
