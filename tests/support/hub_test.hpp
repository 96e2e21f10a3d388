// The base fixture of the end-to-end tests: a fresh home holding a logged-in
// profile whose hub, identity provider and environment-details service are
// all one FakeHub, and shorthands to run the program against it.
//
//   class ListDevicesTest : public kesu::test::HubTest {};
//   TEST_F(ListDevicesTest, PrintsNames) {
//     hub.On("GET", "/api/devices", Reply{200, R"([...])"});
//     RunResult r = Run({"list", "devices"});
//     EXPECT_EQ(r.out, "...");
//   }
//
// A test fails at its end when the program sent a request that was not
// scripted, unless it sets `allowUnscripted`.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_hub.hpp"
#include "support/run.hpp"
#include "support/temp_home.hpp"

namespace kesu::test {

class HubTest : public ::testing::Test {
 protected:
  // Writes `profile` with serverurl = hub.Url(), authdomain = hub.Host(),
  // environmentservice = hub.Url(); a test may change `profile` and call
  // WriteProfile(), or replace the file with home.WriteConfig().
  HubTest();
  void TearDown() override;

  void WriteProfile() const;

  // Options to run the program in `home` with SSL_CERT_FILE = hub.CaFile().
  RunOptions Options(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const;
  RunResult Run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const;
  // Starts the program in the background (for commands that run until stopped).
  std::unique_ptr<KesuProcess> Start(std::vector<std::string> args) const;

  TempHome home;
  FakeHub hub;
  LoggedInProfile profile;
  bool allowUnscripted = false;
};

}  // namespace kesu::test
