/*
 * Turns an argument list into a command and its flag values in two passes. Locate walks down the
 * command tree and hands back the arguments that named no command; ParseFlags then reads those
 * against the flags of the command found, storing values in the command's own flag set and
 * returning positionals. Both passes must agree on which flags swallow the next argument, or a
 * value could be mistaken for a command name. The suggestion functions serve the error path, where
 * UnknownFlagName recovers the flag name from ParseFlags' error text.
 */
#include "cli/parse.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kesu::cli {

namespace {

// ParseFlags builds its error from this prefix and UnknownFlagName recognises the error by it, so
// the wording can change here without breaking the pair.
constexpr std::string_view kUnknownFlag = "unknown flag: --";

// A lone "-" fails the size test and counts as an ordinary argument.
bool isFlag(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Whether `arg`, a flag of `cmd`, consumes the following argument as its value.
bool takesNextValue(Command& cmd, const std::string& arg) {
  if (arg.find('=') != std::string::npos) return false;
  if (arg.rfind("--", 0) == 0) {
    const Flag* flag = cmd.flags.Find(arg.substr(2));
    // An unknown flag counts as taking no value, so the word after it can still name a
    // sub-command.
    return flag != nullptr && flag->kind != FlagKind::Bool;
  }
  // "-abc": only the last letter of a cluster of booleans can wait for a value.
  if (arg.size() != 2) {
    for (size_t i = 1; i < arg.size(); ++i) {
      const Flag* flag = cmd.flags.FindShort(arg[i]);
      if (flag == nullptr || flag->kind != FlagKind::Bool) return false;
    }
    return false;
  }
  const Flag* flag = cmd.flags.FindShort(arg[1]);
  return flag != nullptr && flag->kind != FlagKind::Bool;
}

// Levenshtein distance ignoring letter case, kept in a single row of the table. Swapping two
// neighbours costs 2, so "hepl" is still within the callers' limit of 2 from "help".
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Until it is overwritten, row[j] holds the value of the previous row; it is saved because
      // the next column needs it as its diagonal.
      size_t above = row[j];
      size_t cost =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1])) ? 0
                                                                                                                   : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Lower case without '-' and '_': "page_size", "pageSize" and "page-size" meet.
std::string flagKey(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c != '-' && c != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

}  // namespace

Located Locate(Command& root, const Args& argv) {
  Command* cmd = &root;
  Args rest;
  bool descending = true;
  bool flagsEnded = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (flagsEnded) {
      rest.push_back(arg);
      continue;
    }
    if (arg == "--") {
      flagsEnded = true;
      rest.push_back(arg);
      continue;
    }
    if (isFlag(arg)) {
      rest.push_back(arg);
      // The value travels with its flag so that it is not tried as a command name: if --org takes
      // a value, "--org add list" keeps "add" in rest and descends into "list".
      if (takesNextValue(*cmd, arg) && i + 1 < argv.size()) rest.push_back(argv[++i]);
      continue;
    }
    if (descending) {
      if (Command* child = cmd->FindChild(arg)) {
        cmd = child;
        continue;
      }
      // The first word that names no child ends the descent, so a later argument that happens to
      // equal a sub-command's name stays an argument.
      descending = false;
    }
    rest.push_back(arg);
  }
  return {cmd, rest};
}

std::expected<Parsed, std::string> ParseFlags(Command& cmd, const Args& args) {
  Parsed parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.positional.insert(parsed.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (!isFlag(arg)) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg.substr(2);
      std::optional<std::string> value;
      // The split is at the first '=', so "--a=b=c" gives "b=c". "--a=" sets an empty value, which
      // still counts as given and keeps the next argument from being taken.
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      Flag* flag = cmd.flags.Find(name);
      if (flag == nullptr) {
        // Reached when the command declares no "help" flag of its own; parsing goes on, so a later
        // bad flag still returns an error.
        if (name == "help") {
          parsed.help = true;
          continue;
        }
        return std::unexpected(std::string(kUnknownFlag) + name);
      }
      if (!value) {
        if (flag->kind == FlagKind::Bool) {
          value = "true";
        } else if (i + 1 < args.size()) {
          // The next argument is taken even when it starts with '-', just as Locate does for a
          // long flag.
          value = args[++i];
        } else {
          return std::unexpected("flag needs an argument: --" + name);
        }
      }
      if (auto assigned = flag->Assign(*value); !assigned) return std::unexpected(assigned.error());
      continue;
    }
    // A cluster of one-letter flags; a flag taking a value ends it.
    for (size_t j = 1; j < arg.size(); ++j) {
      char letter = arg[j];
      Flag* flag = cmd.flags.FindShort(letter);
      if (flag == nullptr) {
        if (letter == 'h') {
          parsed.help = true;
          continue;
        }
        return std::unexpected(std::string("unknown shorthand flag: '") + letter + "' in " + arg);
      }
      // What follows the letter decides: "-n=5" and "-n5" both assign "5", while for a boolean the
      // rest is read as further letters.
      std::string remainder = arg.substr(j + 1);
      if (!remainder.empty() && remainder[0] == '=') {
        if (auto assigned = flag->Assign(remainder.substr(1)); !assigned) return std::unexpected(assigned.error());
        break;
      }
      if (flag->kind == FlagKind::Bool) {
        if (auto assigned = flag->Assign("true"); !assigned) return std::unexpected(assigned.error());
        continue;
      }
      std::string value;
      if (!remainder.empty()) {
        value = remainder;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return std::unexpected(std::string("flag needs an argument: '") + letter + "' in -" + letter);
      }
      if (auto assigned = flag->Assign(value); !assigned) return std::unexpected(assigned.error());
      break;
    }
  }
  return parsed;
}

std::vector<std::string> Suggestions(const Command& cmd, const std::string& word) {
  std::vector<std::string> found;
  for (const auto* child : cmd.VisibleChildren()) {
    const std::string name = child->Name();
    // Every name starts with the empty string, so an empty word is barred from matching as a
    // prefix.
    bool prefix = name.rfind(word, 0) == 0 && !word.empty();
    if (editDistance(word, name) <= 2 || prefix) found.push_back(name);
  }
  return found;
}

std::vector<std::string> FlagSuggestions(const Command& cmd, const std::string& name, bool valueGiven) {
  std::vector<std::string> same, near, switches;
  for (const auto& flag : cmd.flags.All()) {
    if (flag.hidden) continue;
    const bool isSame = flagKey(flag.name) == flagKey(name);
    if (!isSame && editDistance(name, flag.name) > 2 && (name.empty() || flag.name.rfind(name, 0) != 0)) continue;
    // Given a value, a switch would leave the value as a stray argument.
    if (valueGiven && flag.kind == FlagKind::Bool) {
      switches.push_back("--" + flag.name + " (a switch: it takes no value)");
    } else {
      (isSame ? same : near).push_back("--" + flag.name);
    }
  }
  same.insert(same.end(), near.begin(), near.end());
  // Switches are returned when nothing else matched; without a given value that list is empty and
  // booleans rank with the other flags.
  return same.empty() ? switches : same;
}

std::string UnknownFlagName(const std::string& error) {
  if (error.rfind(kUnknownFlag, 0) != 0) return "";
  return error.substr(kUnknownFlag.size());
}

}  // namespace kesu::cli
