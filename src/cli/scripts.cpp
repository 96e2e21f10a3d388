// Picks the completion script for a shell by its exact name and writes it
// with the program's name filled in. Every script is a small function that
// hands the words of the command line to the hidden completion command and
// offers its answer; file names are offered only when the answer allows it.

#include "cli/scripts.hpp"

#include <ostream>

#include "cli/complete.hpp"

namespace kesu::cli {

namespace {

struct ShellScript {
  std::string_view shell;
  std::string_view (*text)();
};

constexpr ShellScript kShellScripts[] = {
    {"bash", BashScript},
    {"zsh", ZshScript},
    {"fish", FishScript},
    {"powershell", PowerShellScript},
};

constexpr std::string_view kProgramMark = "@PROG@";

}  // namespace

bool WriteCompletionScript(const Command& root, const std::string& shell, std::ostream& out) {
  for (const auto& script : kShellScripts) {
    if (script.shell != shell) continue;
    const std::string program = root.Name();
    std::string_view text = script.text();
    for (size_t mark; (mark = text.find(kProgramMark)) != std::string_view::npos;) {
      out << text.substr(0, mark) << program;
      text.remove_prefix(mark + kProgramMark.size());
    }
    out << text;
    return true;
  }
  return false;
}

}  // namespace kesu::cli
