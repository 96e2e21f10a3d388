// `kesu __man DIR`: writes the manual pages into DIR (the build does this).
// The pages describe every command, operator commands included.
#include <filesystem>
#include <fstream>
#include <ostream>

#include "cmd/commands.hpp"
#include "cmd/man/man_pages.hpp"

namespace kesu::cmd {

CommandPtr newManCommand() {
  auto cmd = std::make_unique<cli::Command>("__man DIR", "Write the manual pages into DIR");
  cmd->hidden = true;
  cmd->disableFlagsInUseLine = true;
  cmd->argCheck = cli::ExactArgs(1);
  cmd->run = [](cli::Command& self, const cli::Args& args) {
    std::ostream& err = self.Io().err;
    const std::filesystem::path directory = args.front();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      err << "Error: create " << directory.string() << ": " << error.message() << "\n";
      return 1;
    }
    auto root = NewRootCommand(true);
    for (const auto& page : man::Pages(*root)) {
      const auto path = directory / page.fileName;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << page.text;
      out.close();
      if (!out) {
        err << "Error: write " << path.string() << "\n";
        return 1;
      }
    }
    return 0;
  };
  return cmd;
}

}  // namespace kesu::cmd
