#include "cmd/man/man_pages.hpp"

#include <algorithm>
#include <sstream>

#include "cmd/help_topics.hpp"
#include "cmd/man/sections.hpp"
#include "cmd/version.hpp"

namespace kesu::cmd::man {

namespace {

// Text for a roff line: backslashes escaped, and a line that would start with
// a control character made plain. `literal` also marks hyphens as minus signs,
// so that commands and flags copied from the page stay as typed.
std::string escape(std::string_view text, bool literal = false) {
  // With `literal`, "--all" becomes "\-\-all"; without it the hyphens stay as they are.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && literal) {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // The zero-width \& keeps ".kesu" from being read as a request. Only the start of the string is
  // checked, so text of several lines has to be escaped line by line.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// Text of nothing but blanks gives an empty string, which callers use as the test for a missing
// help text.
std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return "";
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// A help text as roff: paragraphs split at empty lines; a paragraph of one
// line is filled, one of several lines keeps its line breaks.
std::string paragraphs(std::string_view help) {
  // Starting with one empty group keeps back() valid from the first line. A run of empty lines
  // opens at most one new group, and a group still empty at the end is skipped below.
  std::vector<std::vector<std::string>> groups(1);
  std::istringstream lines{std::string(help)};
  for (std::string line; std::getline(lines, line);) {
    std::string text = trim(line);
    if (text.empty()) {
      if (!groups.back().empty()) groups.emplace_back();
    } else {
      groups.back().push_back(text);
    }
  }
  std::string out;
  for (const auto& group : groups) {
    if (group.empty()) continue;
    out += ".PP\n";
    if (group.size() > 1) out += ".nf\n";
    for (const auto& line : group) out += escape(line) + "\n";
    if (group.size() > 1) out += ".fi\n";
  }
  return out;
}

std::string header(const std::string& name) {
  std::string upper = name;
  // The unsigned char parameter matters: toupper is undefined for negative values, which a plain
  // char can hold.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return ".TH " + escape(upper, true) + " 1 \"\" \"kesu " + std::string(kVersion) + "\" \"Kesu Manual\"\n";
}

// A text flag "role" with shorthand 'r' gives "\fB\-r\fR, \fB\-\-role\fR \fIstring\fR" on the tag
// line, with the help below it. A boolean flag has no value word.
std::string flagEntry(const cli::Flag& flag) {
  std::string entry = ".TP\n";
  if (flag.shorthand != 0) entry += "\\fB\\-" + std::string(1, flag.shorthand) + "\\fR, ";
  entry += "\\fB\\-\\-" + escape(flag.name, true) + "\\fR";
  if (flag.kind == cli::FlagKind::Text) entry += " \\fIstring\\fR";
  if (flag.kind == cli::FlagKind::Int) entry += " \\fIint\\fR";
  entry += "\n" + escape(trim(flag.help));
  // A default is shown only when it says something: non-empty text, a boolean that is "true", or a
  // number other than "0".
  const bool showDefault = flag.kind == cli::FlagKind::Text   ? !flag.defaultText.empty()
                           : flag.kind == cli::FlagKind::Bool ? flag.defaultText == "true"
                                                              : flag.defaultText != "0";
  if (showDefault) {
    entry += flag.kind == cli::FlagKind::Text ? " (default \"" + escape(flag.defaultText) + "\")"
                                              : " (default " + escape(flag.defaultText) + ")";
  }
  return entry + "\n";
}

std::string optionsSection(const cli::Command& cmd) {
  // These pointers are used after the loop has ended, so All() must refer to flags that the
  // command itself keeps.
  std::vector<const cli::Flag*> flags;
  for (const auto& flag : cmd.flags.All()) {
    if (!flag.hidden) flags.push_back(&flag);
  }
  std::sort(flags.begin(), flags.end(), [](const cli::Flag* a, const cli::Flag* b) { return a->name < b->name; });
  std::string out = ".SH OPTIONS\n";
  for (const auto* flag : flags) out += flagEntry(*flag);
  // Added by hand after the sort, so the help flag comes last whatever the other names are.
  out += ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for " + escape(cmd.Name()) + "\n";
  return out;
}

// Puts each command before its own children, at every depth. A child left out by VisibleChildren
// takes its whole subtree with it.
void collect(const cli::Command& cmd, std::vector<const cli::Command*>& out) {
  for (const auto* child : cmd.VisibleChildren()) {
    out.push_back(child);
    collect(*child, out);
  }
}

std::string commandList(const std::vector<const cli::Command*>& commands) {
  std::string out;
  for (const auto* cmd : commands) {
    // The reference on a line of its own: a summary has no full stop of its own to end it.
    out += ".TP\n\\fB" + escape(cmd->CommandPath(), true) + "\\fR\n" + escape(trim(cmd->shortHelp)) +
           "\n.br\nSee \\fB" + escape(PageName(*cmd), true) + "\\fR(1).\n";
  }
  return out;
}

std::string examplesSection(const cli::Command& cmd) {
  const auto examples = ExamplesFor(cmd.CommandPath());
  if (examples.empty()) return "";
  std::string out = ".SH EXAMPLES\n";
  for (const auto& example : examples) {
    out += ".PP\n" + escape(example.what) + "\n.PP\n.RS 4\n.nf\n";
    std::istringstream lines{std::string(example.line)};
    // Unlike paragraphs, this keeps indentation and empty lines, since an example is shown as
    // typed.
    for (std::string line; std::getline(lines, line);) out += escape(line, true) + "\n";
    out += ".fi\n.RE\n";
  }
  return out;
}

// The variables that concern the command (all of them on kesu(1)).
std::string environmentSection(const cli::Command& cmd) {
  std::string out = ".SH ENVIRONMENT\n";
  for (const auto& entry : EnvironmentEntries()) {
    if (entry.configurationKey || !Concern(entry, cmd)) continue;
    std::string names;
    for (std::string_view rest = entry.name; !rest.empty();) {
      const size_t comma = rest.find(", ");
      names += (names.empty() ? "" : " \", \" ") + escape(rest.substr(0, comma), true);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    out += ".TP\n" + std::string(entry.name.find(", ") == std::string_view::npos ? ".B " : ".BR ") + names + "\n" +
           escape(entry.text) + "\n";
  }
  return out + ".PP\n\\fBkesu help environment\\fR lists them all, with the configuration keys beyond a profile.\n";
}

std::string exitStatusSection(const cli::Command& cmd) {
  const ExitStatuses statuses = ExitStatusesOf(cmd);
  std::string out = ".SH EXIT STATUS\n.TP\n.B 0\nSuccess.";
  if (statuses.strictExit) {
    out +=
        " Also a failure of the work that is reported by its message (a refusal or error status from the hub, a "
        "request without an answer, an answer that cannot be read), unless \\fBKESU_STRICT_EXIT\\fR is set.";
  }
  out +=
      "\n.TP\n.B 1\nA usage error (an unknown command, a bad flag or argument), a missing login, a refusal before "
      "any work, a configuration write that fails, or a network module that cannot be loaded.";
  const auto& failing = statuses.failingWithOne;
  if (failing.size() == 1 && failing.front() == cmd.CommandPath()) {
    out += " Also the failures of its work.";
  } else if (!failing.empty()) {
    out += " Also the failures of the work of";
    for (size_t i = 0; i < failing.size(); ++i) {
      out += std::string(i == 0                   ? " "
                         : i + 1 < failing.size() ? ", "
                                                  : " and ") +
             "\\fB" + escape(failing[i], true) + "\\fR";
    }
    out += ".";
  }
  if (statuses.strictExit) out += " With \\fBKESU_STRICT_EXIT=1\\fR, also every failure of the work.";
  out += "\n";
  if (statuses.signals) {
    out +=
        ".TP\n.B 130\n\\fBkesu show logs\\fR stopped by Ctrl\\-C (SIGINT): it closes its connection and ends by "
        "that signal, which shells report as 128 + its number.\n.TP\n.B 143\n\\fBkesu show logs\\fR stopped by "
        "SIGTERM, likewise.\n";
  }
  return out;
}

// The parent comes first, then the related commands in the order given; a command with neither
// gets no section.
std::string seeAlso(const cli::Command& cmd, const std::vector<const cli::Command*>& related) {
  std::vector<std::string> names;
  if (cmd.Parent() != nullptr) names.push_back(PageName(*cmd.Parent()));
  for (const auto* other : related) names.push_back(PageName(*other));
  if (names.empty()) return "";
  std::string out = ".SH SEE ALSO\n";
  for (size_t i = 0; i < names.size(); ++i) {
    out += "\\fB" + escape(names[i], true) + "\\fR(1)" + (i + 1 < names.size() ? ",\n" : "\n");
  }
  return out;
}

// A command that both runs and has visible children gets two lines; one that only groups others
// gets just the "[command]" line.
std::string synopsis(const cli::Command& cmd) {
  std::string out = ".SH SYNOPSIS\n.nf\n";
  if (cmd.run) out += escape(cmd.UsageLine(), true) + "\n";
  if (!cmd.VisibleChildren().empty()) out += escape(cmd.CommandPath() + " [command]", true) + "\n";
  return out + ".fi\n";
}

std::string description(const cli::Command& cmd) {
  // The long help goes on untrimmed because paragraphs trims each line itself. One made only of
  // blanks falls back to the short help.
  std::string text = trim(cmd.longHelp).empty() ? trim(cmd.shortHelp) : std::string(cmd.longHelp);
  return ".SH DESCRIPTION\n" + paragraphs(text);
}

Page rootPage(const cli::Command& root, const std::vector<const cli::Command*>& all) {
  std::string text = header("kesu");
  text += ".SH NAME\nkesu \\- " + escape(trim(root.shortHelp)) + "\n";
  text += synopsis(root);
  text += description(root);
  text +=
      ".PP\n\\fBkesu help\\fR \\fIcommand\\fR or \\fBkesu\\fR \\fIcommand\\fR \\fB\\-\\-help\\fR describes a command; "
      "each has its own page below.\n";
  text += ".SH COMMANDS\n" + commandList(all);
  text += optionsSection(root);
  text += examplesSection(root);
  text += CommonSections() + environmentSection(root) + exitStatusSection(root);
  text += seeAlso(root, root.VisibleChildren());
  return {"kesu.1", text};
}

Page commandPage(const cli::Command& cmd) {
  const std::string name = PageName(cmd);
  std::string text = header(name);
  text += ".SH NAME\n" + escape(name, true) + " \\- " + escape(trim(cmd.shortHelp)) + "\n";
  text += synopsis(cmd);
  text += description(cmd);
  std::vector<const cli::Command*> children;
  collect(cmd, children);
  if (!children.empty()) text += ".SH COMMANDS\n" + commandList(children);
  text += optionsSection(cmd);
  text += ExtraSectionsFor(cmd.CommandPath());
  text += examplesSection(cmd);
  text += CommonSections() + environmentSection(cmd) + exitStatusSection(cmd);
  text += seeAlso(cmd, cmd.VisibleChildren());
  return {name + ".1", text};
}

}  // namespace

// "kesu login" becomes "kesu-login". The file names of command pages and the references between
// pages both come from here, so they agree.
std::string PageName(const cli::Command& cmd) {
  std::string name = cmd.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::vector<Page> Pages(const cli::Command& root) {
  std::vector<const cli::Command*> all;
  collect(root, all);
  std::vector<Page> pages = {rootPage(root, all)};
  for (const auto* cmd : all) pages.push_back(commandPage(*cmd));
  return pages;
}

}  // namespace kesu::cmd::man
