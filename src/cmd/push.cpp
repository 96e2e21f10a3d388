// `kesu push IMAGE[:TAG]`: zips a built image directory, uploads it to the
// hub's registry and, with --aotConfig, requests AOT compilations of it.
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "cache/fleet_cache.hpp"
#include "cmd/commands.hpp"
#include "cmd/push/aot_step.hpp"
#include "cmd/push/progress.hpp"
#include "cmd/push/upload.hpp"
#include "cmd/shared/fleet_values.hpp"
#include "cmd/shared/image_reference.hpp"
#include "image/image_name.hpp"
#include "image/image_store.hpp"
#include "net/archive.hpp"
#include "util/file_io.hpp"

namespace kesu::cmd {

namespace {

// checkPush and runPush both read args.front(), which is undefined on an empty list, so this count
// must hold before either runs.
std::optional<std::string> checkArgs(const cli::Command&, const cli::Args& args) {
  if (args.size() != 1) return "invalid number of arguments, [IMAGE_NAME|IMAGE_NAME[:TAG] is required";
  return std::nullopt;
}

// The name becomes a path under the home directory: only names that a build
// can have produced are accepted.
std::optional<cli::Refusal> checkPush(cli::Command&, const cli::Args& args) {
  const std::string name = shared::SplitRegistryReference(args.front()).name;
  if (!image::IsValidImageName(name)) {
    return cli::Refusal{"invalid image name \"" + name +
                        "\": use at least 3 characters, each a letter, a digit, \"_\" or \"-\""};
  }
  return std::nullopt;
}

int runPush(cli::Command& cmd, const cli::Args& args) {
  std::ostream& out = cmd.Io().out;
  const bool verbose = cmd.flags.GetBool("verbose");
  auto store = image::ImageStoreDirectory();
  if (!store) {
    out << "error getting home directory:  " << store.error() << '\n';
    return 1;
  }
  const shared::RegistryReference reference = shared::SplitRegistryReference(args.front());
  const std::string imageDir = *store + "/" + reference.name;
  const std::string archive = imageDir + ".zip";
  if (verbose) {
    out << "Image Filename: " << imageDir << "\nReference: " << reference.name << '\n';
    if (!reference.tag.empty()) out << "Tag: " << reference.tag << '\n';
  }

  if (auto zipped = net::zipDirectory(imageDir, archive); !zipped) {
    out << "error zipping image file:  " << zipped.error() << '\n';
    return 1;
  }
  if (verbose) out << "Uploading image file...\n";
  out.flush();
  push::ProgressLine progress(cmd.Io().err, cmd.Io().errIsTerminal);
  auto uploaded = push::uploadFile(archive, reference.name, reference.tag,
                                   [&progress](uint64_t sent, uint64_t total) { progress.Update(sent, total); });
  progress.Clear();
  if (!uploaded) {
    out << "error uploading image file\n";
    if (verbose) out << uploaded.error() << '\n';
    return 1;
  }
  out << "Image file uploaded successfully\n";
  cache::DropCurrent(cache::Set::Repositories);
  cache::DropCurrent(cache::Set::Tags, reference.name);

  const std::string& aotConfig = cmd.flags.GetText("aotConfig");
  const push::AotStepEnd aot =
      aotConfig.empty() ? push::AotStepEnd::Done : push::runAotStep(out, aotConfig, reference.name, reference.tag);
  if (aot == push::AotStepEnd::Stopped) return cli::kReportedFailure;

  if (!cmd.flags.GetBool("keep") && ::unlink(archive.c_str()) != 0) {
    out << "error deleting zip file:  " << util::FailureText("remove", archive, errno) << '\n';
    return 1;
  }
  return cli::ReportedStatus(aot == push::AotStepEnd::Done);
}

}  // namespace

CommandPtr newPushCommand() {
  auto cmd =
      std::make_unique<cli::Command>("push [-v] [IMAGE_NAME|IMAGE_NAME[:TAG] [-d \"Image description\"] [-k keep zip]",
                                     "Pushes the specified container image to the Kesu Hub");
  cmd->longHelp = "This command pushes the specified container image to the Kesu Hub";
  cmd->disableFlagsInUseLine = true;
  cmd->argCheck = checkArgs;
  cmd->flags.Bool("verbose", 'v', false, "provide verbose output");
  cmd->flags.Bool("keep", 'k', false, "Do not delete upload zip file");
  cmd->flags.Text("description", 'd', "", "package description");  // accepted; nothing of it is sent
  cmd->flags.Text("aotConfig", 'a', "", "AOT yaml configuration file)").Files(shared::kDefinitionFileExtensions);
  cmd->completeArgs = cli::CompleteArgs({shared::BuiltImages()});
  cmd->needsLogin = true;
  cmd->preRun = checkPush;
  cmd->run = runPush;
  return cmd;
}

}  // namespace kesu::cmd
