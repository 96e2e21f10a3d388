/*
 * Points a logged-in profile in a temporary home at the fixture's own hub, runs the program
 * against the two, and reports leftover unscripted requests as a failure at teardown.
 */
#include "support/hub_test.hpp"

#include <sstream>

namespace kesu::test {

HubTest::HubTest() {
  profile.serverUrl = hub.Url();
  profile.authDomain = hub.Host();
  profile.environmentService = hub.Url();
  // Comes last so that the file holds the hub addresses set above.
  WriteProfile();
}

void HubTest::TearDown() {
  if (allowUnscripted) return;
  std::vector<RecordedRequest> unscripted = hub.Unscripted();
  if (unscripted.empty()) return;
  std::ostringstream list;
  for (const auto& request : unscripted) list << "\n  " << request.method << " " << request.target;
  ADD_FAILURE() << "the program sent unscripted requests:" << list.str();
}

void HubTest::WriteProfile() const { home.WriteLoggedIn(profile); }

RunOptions HubTest::Options(std::vector<std::string> args, std::optional<std::string> input) const {
  RunOptions options;
  options.args = std::move(args);
  options.home = home.Path();
  options.input = std::move(input);
  // The child gets only a short list of inherited variables, so a value exported to the test
  // process would not reach it.
  options.env = {{"SSL_CERT_FILE", hub.CaFile().string()}};
  return options;
}

RunResult HubTest::Run(std::vector<std::string> args, std::optional<std::string> input) const {
  return RunKesu(Options(std::move(args), std::move(input)));
}

std::unique_ptr<KesuProcess> HubTest::Start(std::vector<std::string> args) const {
  // Destroying the process object kills a child still running, so the caller must hold on to it.
  return std::make_unique<KesuProcess>(Options(std::move(args)));
}

}  // namespace kesu::test
