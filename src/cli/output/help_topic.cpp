/*
 * Holds the user's guide to the output formats as one fixed text, handed out unchanged by a single
 * function.
 */
#include "cli/output/help_topic.hpp"

namespace kesu::cli {

// The view points at a string literal, so it stays valid for the whole run and needs no owner. The
// raw string keeps line breaks and indentation as they stand here: the text starts right after the
// opening bracket, so there is no blank first line, and it ends with a line feed. A closing
// bracket directly followed by a double quote would end the literal early. The format names are
// written out by hand, so a new format has to be added here as well as to the name table and
// FormatList in format.cpp.
std::string_view OutputHelpTopic() {
  return R"(The commands that print a hub answer as JSON (list accounts, allaccounts,
containers, devices, groups, images, repositories, tenants and users; show
device, group, imageconfig, manifest, signup, twin and user) take
-o/--output FORMAT and --jq EXPR. So do rollout list, whose records are the
rollouts, and rollout show, whose records are the devices that did not end
ok: for them -o json prints the records as one JSON array, and a default of
json keeps their plain lines.

Formats:

  json
      The answer re-indented, as without -o (the default).
        kesu list devices -o json
  table
      A header and one row per record. Devices show NAME, ID, SERIAL, CPU and
      TARGET; groups and accounts NAME, ID and DESCRIPTION; tenants NAME, ID
      and ACCOUNT; lists of names NAME; other answers their first six plain
      members.
        kesu list devices -o table
  wide
      The table with every plain member of the records.
        kesu list groups -o wide
  name
      The records' identifiers, one per line.
        kesu list devices -o name | xargs -n1 kesu show twin
  jsonl
      Each record as one line of compact JSON.
        kesu list devices -o jsonl | grep esp32
  custom-columns=HEADER:PATH,...
      Columns of your own; PATH is a member path such as .name,
      .properties.site or .containers[0].image_ref.
        kesu list devices -o custom-columns=NAME:.DeviceName,CPU:.cpu

  --jq EXPR
      The answer filtered through jq, each result on a line of its own,
      strings without quotes. With -o name, jsonl or custom-columns the
      results are the records; not with table or wide.
        kesu list devices --jq '.devices[].DeviceName'

The records of an answer are the answer itself when it is an array, else the
first member that holds an array of objects (the page of a listing), else
the answer as one record. An empty or missing value shows as <none>. Lines
the command prints itself ("Containers defined for device: ...", the hub's
error lines) come first, as without -o. On a terminal, control characters in
the hub's text are shown escaped.

Your default: the top-level key output of ~/.kesu-cli.yaml (output: table)
or the variable KESU_OUTPUT. -o wins over both, and KESU_OUTPUT over the
key; a default table or wide gives way to --jq.
)";
}

}  // namespace kesu::cli
