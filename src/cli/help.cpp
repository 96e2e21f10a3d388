/*
 * Builds a command's help as one string, from the outside in: HelpText puts the description in
 * front of UsageText, which lists the sub-commands and ends its flag section with FlagUsages.
 * Nothing is printed here, so callers choose the stream, and error reports can use the usage part
 * alone. Columns are aligned in two passes, first measuring the widest entry, then padding the
 * others to it.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <sstream>

#include "cli/command.hpp"

namespace kesu::cli {

namespace {

std::string trimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
  return text;
}

// Booleans get no type word, because they can be given without a value.
std::string typeName(FlagKind kind) {
  switch (kind) {
    case FlagKind::Text:
      return "string";
    case FlagKind::Int:
      return "int";
    case FlagKind::Bool:
      return "";
  }
  return "";
}

struct FlagLine {
  std::string name;  // sort key
  std::string left;
  std::string help;
};

FlagLine describe(const Flag& flag) {
  FlagLine line{flag.name, "", flag.help};
  // Both prefixes are eight characters wide, so long names line up whether or not there is a short
  // form.
  line.left = flag.shorthand != 0 ? std::string("  -") + flag.shorthand + ", --" : std::string("      --");
  line.left += flag.name;
  std::string type = typeName(flag.kind);
  if (!type.empty()) line.left += " " + type;
  // A default is shown only when it tells the reader something: empty text, false and 0 are left
  // out.
  bool showDefault = flag.kind == FlagKind::Text   ? !flag.defaultText.empty()
                     : flag.kind == FlagKind::Bool ? flag.defaultText == "true"
                                                   : flag.defaultText != "0";
  if (showDefault) {
    line.help +=
        flag.kind == FlagKind::Text ? " (default \"" + flag.defaultText + "\")" : " (default " + flag.defaultText + ")";
  }
  return line;
}

}  // namespace

std::string FlagUsages(const Command& cmd) {
  std::vector<FlagLine> lines;
  for (const auto& flag : cmd.flags.All()) {
    if (!flag.hidden) lines.push_back(describe(flag));
  }
  // The help flag is not part of the command's own set. It is added before sorting so that it
  // takes its alphabetical place.
  lines.push_back(FlagLine{"help", "  -h, --help", "help for " + cmd.Name()});
  std::sort(lines.begin(), lines.end(), [](const FlagLine& a, const FlagLine& b) { return a.name < b.name; });
  size_t width = 0;
  for (const auto& line : lines) width = std::max(width, line.left.size());
  std::string out;
  for (const auto& line : lines) {
    // The widest entry gets three spaces after it. With a width of 20, an entry of 12 characters
    // gets 8 + 3 = 11.
    out += line.left + std::string(width - line.left.size() + 3, ' ') + line.help + "\n";
  }
  return out;
}

std::string UsageText(const Command& cmd) {
  std::ostringstream out;
  auto children = cmd.VisibleChildren();
  out << "Usage:";
  if (cmd.run) out << "\n  " << cmd.UsageLine();
  if (!children.empty()) out << "\n  " << cmd.CommandPath() << " [command]";
  out << "\n";
  if (!children.empty()) {
    // The smallest name column. "list" gets 11 - 4 + 1 = 8 spaces; a name of 14 letters raises the
    // pad to 15 and gets 2, so name and text never touch.
    size_t pad = 11;
    for (const auto* child : children) pad = std::max(pad, child->Name().size() + 1);
    out << "\nAvailable Commands:\n";
    for (const auto* child : children) {
      std::string name = child->Name();
      out << "  " << name << std::string(pad - name.size() + 1, ' ') << trimRight(child->shortHelp) << "\n";
    }
  }
  out << "\nFlags:\n" << FlagUsages(cmd);
  if (!children.empty()) {
    out << "\nUse \"" << cmd.CommandPath() << " [command] --help\" for more information about a command.\n";
  }
  return out.str();
}

std::string HelpText(const Command& cmd) {
  std::string description = trimRight(cmd.shortHelp);
  std::string longHelp = trimRight(cmd.longHelp);
  // The long help usually repeats the short one in more words; show both
  // only when it does not.
  if (!longHelp.empty()) {
    // Only a match at the very start counts as repeating: "List devices" is dropped before "List
    // devices of a group".
    bool repeats = !description.empty() && longHelp.rfind(description, 0) == 0;
    description = description.empty() || repeats ? longHelp : description + "\n\n" + longHelp;
  }
  std::string text;
  if (!description.empty()) text = description + "\n\n";
  text += UsageText(cmd);
  // The root's help ends pointing at the manual and at the help topics.
  if (!cmd.helpTopics.empty()) {
    text += "\nSee \"man " + cmd.Name() + "\" for the manual";
    for (size_t i = 0; i < cmd.helpTopics.size(); ++i) {
      const HelpTopic& topic = cmd.helpTopics[i];
      // The manual is the first item of the sentence, so even a single topic is joined with " and
      // "; earlier ones of several get a comma.
      text += std::string(i + 1 < cmd.helpTopics.size() ? ", " : " and ") + "\"" + cmd.CommandPath() + " help " +
              topic.name + "\" for " + topic.about;
    }
    text += ".\n";
  }
  return text;
}

}  // namespace kesu::cli
