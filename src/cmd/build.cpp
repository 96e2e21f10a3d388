// `kesu build`: builds a container image from an image definition file. Works
// offline: no login check, no hub request.
#include <ostream>

#include "cmd/commands.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "image/build_image.hpp"
#include "util/file_io.hpp"

namespace kesu::cmd {

namespace {

int runBuild(cli::Command& self, const cli::Args&) {
  std::ostream& out = self.Io().out;
  const std::string& filename = self.flags.GetText("filename");
  if (filename.empty()) {
    out << "Error: buildfileName cannot be empty\n";
    return 1;
  }
  if (util::DoesNotExist(filename)) {
    out << "Error: buildfileName '" << filename << "' does not exist\n";
    return 1;
  }
  const image::BuildOptions options{self.flags.GetBool("verbose"), self.flags.GetBool("skip-validation")};
  auto built = image::buildContainerImage(filename, options, out);
  if (built) return 0;
  const image::BuildError& error = built.error();
  if (!error.final) {
    out << error.message << "\n";
  } else if (error.toStderr) {
    out.flush();
    self.Io().err << error.message;
  } else {
    out << error.message;
  }
  return 1;
}

}  // namespace

CommandPtr newBuildCommand() {
  auto cmd = std::make_unique<cli::Command>(
      "build [-f FILENAME]", "Builds a Kesu container image based on the specified image definition file. ");
  cmd->longHelp =
      "Builds a Kesu container image based on the specified image definition file.  By default, build.yaml is "
      "assumed if no filename is specified.  The image definition file must be in the current working directory or "
      "specified with the -f option.";
  cmd->disableFlagsInUseLine = true;
  // The file is named only through -f; runBuild never looks at its positional arguments.
  cmd->argCheck = cli::NoArgs();
  cmd->completeArgs = cli::CompleteNothing();
  cmd->flags.Text("filename", 'f', "build.yaml", "image definition file").Files(shared::kDefinitionFileExtensions);
  cmd->flags.Bool("verbose", 'v', false, "verbose output");
  cmd->flags.Bool("skip-validation", 's', false, "skip validation of the buildfile");
  cmd->run = runBuild;
  return cmd;
}

}  // namespace kesu::cmd
