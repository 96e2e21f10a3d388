// The command-line parser on the real command tree. Each line of the input
// is one argument; an input starting with "!" builds the tree a logged-in
// operator sees. Run steps are replaced before parsing, so no command ever
// runs: what is exercised is finding the command, reading its flags, the
// argument checks, pre-run refusals, help, suggestions and completion.
#include "auth/auth.hpp"
#include "cli/command.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "fuzz_support.hpp"
#include "support/fake_io.hpp"

namespace {

int ranSteps = 0;

void stubRunSteps(kesu::cli::Command& command) {
  if (command.run) command.run = [](kesu::cli::Command&, const kesu::cli::Args&) { return ++ranSteps, 0; };
  for (const auto& child : command.Children()) stubRunSteps(*child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesu;
  std::string_view text = fuzz::AsText(data, size);
  fuzz::FuzzHome();  // no configuration file: nothing a pre-run step saves reaches the disk
  config::ResetStoreForTesting();
  config::Set("environment", "fuzz");
  config::SetEnvValue("fuzz", "accesstokenexpiry", "4102444800");  // logged in until 2100
  if (text.starts_with("!")) {
    config::SetEnvValue("fuzz", "accesslevel", "KesuAdmin");
    text.remove_prefix(1);
  }
  cli::Args args;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  auto root = cmd::NewRootCommand();
  stubRunSteps(*root);
  test::FakeIo quiet;  // the program prints a lot; the engine needs no more than the verdict
  cli::Execute(*root, args, quiet.io, [] { return auth::LoginRequired(); });
  config::ResetStoreForTesting();
  return 0;
}
