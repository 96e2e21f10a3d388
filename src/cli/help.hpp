// Help and usage texts of a command, laid out the way command-line users
// expect: description, usage lines, sub-commands sorted by name, flags.
#pragma once

#include <string>

namespace kesu::cli {

class Command;

std::string HelpText(const Command& cmd);    // description followed by the usage text
std::string UsageText(const Command& cmd);   // "Usage:" block, commands, flags, footer
std::string FlagUsages(const Command& cmd);  // one aligned line per flag, help flag included

}  // namespace kesu::cli
