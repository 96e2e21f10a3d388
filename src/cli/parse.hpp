// Command-line parsing: finding the command named by the leading words and
// reading its flags from the rest.
#pragma once

#include <expected>
#include <string>

#include "cli/command.hpp"

namespace kesu::cli {

struct Located {
  Command* command;
  Args rest;  // the arguments without the words that named the command
};

// Walks the tree along the leading non-flag words; flags may stand anywhere.
Located Locate(Command& root, const Args& argv);

struct Parsed {
  Args positional;
  bool help = false;
};

// Reads the command's flags: --name value, --name=value, -n value, -nvalue,
// grouped one-letter booleans (-ta), --flag=false, and "--" ending the flags.
std::expected<Parsed, std::string> ParseFlags(Command& cmd, const Args& args);

// Sub-command names within edit distance 2 of `word`, or that it is a prefix of.
std::vector<std::string> Suggestions(const Command& cmd, const std::string& word);

}  // namespace kesu::cli
