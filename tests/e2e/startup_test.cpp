// What a start loads: commands that need no hub map no network or TLS library
// (checked with the dynamic loader's own list, LD_DEBUG=files); the network
// module is loaded by the first request, and a missing or broken module ends
// the command with one line naming the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hub_test.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace kesu::test {
namespace {

namespace fs = std::filesystem;

// The files the dynamic loader mapped, from its LD_DEBUG=files report.
std::vector<std::string> loadedFiles(const std::string& report) {
  std::vector<std::string> files;
  size_t at = 0;
  while ((at = report.find("file=", at)) != std::string::npos) {
    at += 5;
    files.push_back(report.substr(at, report.find_first_of(" \t\n", at) - at));
  }
  return files;
}

// The network side, the QR code encoder, the keyring library and jq: opened by the commands that use them.
bool isOpenedOnFirstUse(const std::string& file) {
  for (const char* name : {"libcurl", "libnats", "libssl", "libcrypto", "libzip", "libqrencode", "kesu-net",
                           "libsecret", "libglib", "libjq", "libonig"}) {
    if (file.find(name) != std::string::npos) return true;
  }
  return false;
}

TEST(Startup, OfflineCommandsMapNoNetworkLibrary) {
  const std::vector<std::vector<std::string>> commands = {
      {"version"},
      {"help"},
      {"--help"},
      {"push", "--help"},
      {"help", "show", "logs"},
      {"completion", "bash"},
      {"__complete", "show", ""},
      {"__complete", "list", "devices", "--"},
      {"__complete", "completion", ""},
      {"show", "config"},
      {"status"},
      {"--version"},
      {"list", "devices", "--help"},
  };
  TempHome home;
  home.WriteLoggedIn(LoggedInProfile{.serverUrl = "https://127.0.0.1:9"});
  for (const auto& args : commands) {
    RunOptions options;
    options.args = args;
    options.home = home.Path();
    options.env = {{"LD_DEBUG", "files"}};
    const RunResult r = RunKesu(options);
    ASSERT_EQ(r.status, 0) << args.front() << r.err;
    const auto files = loadedFiles(r.err);
    ASSERT_FALSE(files.empty()) << "no loader report for " << args.front();
    for (const auto& file : files) EXPECT_FALSE(isOpenedOnFirstUse(file)) << args.front() << " maps " << file;
  }
}

class StartupHubTest : public HubTest {};

TEST_F(StartupHubTest, FirstRequestLoadsTheModule) {
  allowUnscripted = true;
  RunOptions options = Options({"list", "devices"});
  options.env.emplace_back("LD_DEBUG", "files");
  const RunResult r = RunKesu(options);
  bool module = false, curl = false;
  for (const auto& file : loadedFiles(r.err)) {
    module = module || file.ends_with("/lib/kesu/kesu-net.so");
    curl = curl || file.find("libcurl") != std::string::npos;
  }
  EXPECT_TRUE(module) << r.err;
  EXPECT_TRUE(curl) << r.err;
  EXPECT_FALSE(hub.Requests().empty());
}

// A copy of the program in <dir>/bin, with or without <dir>/lib/kesu/kesu-net.so.
class MissingModuleTest : public ::testing::Test {
 protected:
  MissingModuleTest() {
    fs::create_directories(dir.Path() / "bin");
    fs::copy_file(KESU_BINARY, program);
    home.WriteLoggedIn(LoggedInProfile{.serverUrl = "https://127.0.0.1:9"});
  }
  RunResult Run(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.home = home.Path();
    options.binary = program;
    return RunKesu(options);
  }
  TempDir dir{"kesu-install-"};
  fs::path program = dir.Path() / "bin" / "kesu";
  fs::path module = dir.Path() / "lib" / "kesu" / "kesu-net.so";
  TempHome home;
};

TEST_F(MissingModuleTest, OfflineCommandsNeedNoModule) {
  const RunResult r = Run({"version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Kesu CLI\n", 0), 0u) << r.out;
}

TEST_F(MissingModuleTest, MissingModuleIsOneLineNamingTheFile) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "devices"}, std::vector<std::string>{"push", "hello:v1"},
        std::vector<std::string>{"login"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_EQ(r.err, "Error: cannot load the network module " + module.string() +
                         ": cannot open shared object file: No such file or directory\n")
        << args.front();
  }
}

TEST_F(MissingModuleTest, BrokenModuleIsOneLineNamingTheFile) {
  fs::create_directories(module.parent_path());
  std::ofstream(module) << "not a shared object\n";
  const RunResult r = Run({"list", "devices"});
  EXPECT_EQ(r.status, 1);
  const std::string prefix = "Error: cannot load the network module " + module.string() + ": ";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), prefix.size() + 1) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace
}  // namespace kesu::test
