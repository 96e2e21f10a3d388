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

// The flags of `cmd` near the unknown long flag `name` (without "--"), as
// "--flag": the same name but for letter case, '-' and '_' first, then
// those within edit distance 2 or that `name` is a prefix of. When the
// unknown flag was given a value, the flags that take one; only when none
// does, the switches, each said to be one.
std::vector<std::string> FlagSuggestions(const Command& cmd, const std::string& name, bool valueGiven = false);

// The unknown long flag's name in a ParseFlags error text, or "".
std::string UnknownFlagName(const std::string& error);

}  // namespace kesu::cli
