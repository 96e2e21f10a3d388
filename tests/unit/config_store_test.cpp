#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.hpp"

namespace kesu::config {
namespace {

namespace fs = std::filesystem;

class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("kesu-config-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ResetStoreForTesting();
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path file() const { return home_ / ".kesu-cli.yaml"; }
  void write(const std::string& text) { std::ofstream(file()) << text; }
  std::string read() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void load() { ASSERT_TRUE(InitConfig()); }
  static fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

  fs::path home_;
};

TEST_F(ConfigStore, NoFileMeansEmptyStoreAndNoWrites) {
  load();
  EXPECT_EQ(CurrentEnv(), "");
  EXPECT_EQ(GetEnvInt64("production", "accesstokenexpiry"), 0);
  SetEnvValue("production", "deviceid", "d1");
  Save();
  EnvLogout("production");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(GetEnvString("production", "deviceid"), "d1");  // still seen within the run
}

TEST_F(ConfigStore, FirstDefaultsCreateOwnerOnlyFileWithAllProfileKeys) {
  load();
  Set("environment", "production");
  SetEnvValue("production", "serverurl", "https://hub");
  SetDefaultConfigEnv("production");
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(mode(file()), fs::perms::owner_read | fs::perms::owner_write);
  YAML::Node written = YAML::LoadFile(file());
  EXPECT_EQ(written["environment"].as<std::string>(), "production");
  ASSERT_EQ(written["production"].size(), std::size(kProfileKeys));
  for (const char* key : kProfileKeys) EXPECT_TRUE(written["production"][key]) << key;
  EXPECT_EQ(written["production"]["serverurl"].as<std::string>(), "https://hub");
  EXPECT_EQ(written["production"]["scope"].as<std::string>(), "tenant");
  EXPECT_EQ(written["production"]["accesslevel"].as<std::string>(), "viewer");
  EXPECT_EQ(written["production"]["deviceid"].as<std::string>(), "");
}

TEST_F(ConfigStore, DefaultsOnlyFillResetOverwrites) {
  write("environment: development\ndevelopment:\n  scope: account\n  tenantid: t1\n");
  load();
  SetDefaultConfigEnv("development");
  EXPECT_EQ(GetEnvString("development", "scope"), "account");
  EXPECT_EQ(GetEnvString("development", "accesslevel"), "viewer");
  ResetConfigEnv("development");
  EXPECT_EQ(GetEnvString("development", "scope"), "tenant");
  EXPECT_EQ(GetEnvString("development", "tenantid"), "");
}

TEST_F(ConfigStore, MixedCaseKeysReadAndWrittenLowerCaseUnknownKeysSurvive) {
  write(
      "Environment: Production\nProduction:\n  ServerURL: https://Hub.Example\n  Custom: {Nested: Value}\n"
      "extra: [1, 2]\n");
  load();
  EXPECT_EQ(CurrentEnv(), "Production");  // values keep their case
  EXPECT_EQ(GetEnvString("production", "serverurl"), "https://Hub.Example");
  EXPECT_EQ(GetString("PRODUCTION.SERVERURL"), "https://Hub.Example");
  SetEnvValue("production", "deviceid", "d1");
  Save();
  YAML::Node written = YAML::LoadFile(file());
  EXPECT_FALSE(written["Production"]);
  EXPECT_EQ(written["production"]["serverurl"].as<std::string>(), "https://Hub.Example");
  EXPECT_EQ(written["production"]["custom"]["nested"].as<std::string>(), "Value");
  EXPECT_EQ(written["extra"].size(), 2u);
  EXPECT_EQ(written["production"]["deviceid"].as<std::string>(), "d1");
}

TEST_F(ConfigStore, LogoutKeepsEndpointsAccountTenantAndDevice) {
  write(
      "environment: production\nproduction:\n  serverurl: s\n  authdomain: a\n  authclientid: c\n"
      "  accesstoken: tok\n  accesstokenexpiry: 99\n  idtoken: id\n  idtokenexpiry: 98\n  accountid: ac\n"
      "  tenantid: te\n  accountname: an\n  tenantname: tn\n  userid: u\n  deviceid: d\n  devicename: dn\n"
      "  scope: account\n  accesslevel: Admin\n");
  load();
  EnvLogout("production");
  ResetStoreForTesting();
  load();
  for (const char* key : {"accesstoken", "idtoken", "scope", "accesslevel", "userid"}) {
    EXPECT_EQ(GetEnvString("production", key), "") << key;
  }
  EXPECT_EQ(GetEnvInt64("production", "accesstokenexpiry"), 0);
  EXPECT_EQ(GetEnvInt64("production", "idtokenexpiry"), 0);
  const std::pair<const char*, const char*> kept[] = {{"serverurl", "s"},   {"authdomain", "a"}, {"authclientid", "c"},
                                                      {"accountid", "ac"},  {"tenantid", "te"},  {"accountname", "an"},
                                                      {"tenantname", "tn"}, {"deviceid", "d"},   {"devicename", "dn"}};
  for (const auto& [key, value] : kept) EXPECT_EQ(GetEnvString("production", key), value) << key;
}

TEST_F(ConfigStore, UnparseableFileIsNeverOverwritten) {
  const std::string broken = "environment: [unclosed\n  : : :\n";
  write(broken);
  load();
  EXPECT_EQ(CurrentEnv(), "");
  auto written = SetDefaultConfigEnv("production");
  ASSERT_FALSE(written);
  const std::string err = written.error();
  EXPECT_EQ(err.rfind("Not writing configuration file " + file().string() + ": ", 0), 0u) << err;
  EXPECT_EQ(read(), broken);
}

TEST_F(ConfigStore, LooserPermissionsAreTightenedOnWrite) {
  write("environment: production\n");
  fs::permissions(file(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  load();
  Save();
  EXPECT_EQ(mode(file()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(GetString("environment"), "production");
}

TEST_F(ConfigStore, FailedWriteIsReportedAndLeavesFileIntact) {
  const std::string original = "environment: production\nproduction:\n  deviceid: keep\n";
  write(original);
  load();
  SetEnvValue("production", "devicename", std::string(8192, 'x'));
  // A file-size limit makes the write fail even for root.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1024;  // too small for the file
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto saved = Save();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(saved);
  const std::string err = saved.error();
  EXPECT_EQ(err.rfind("Error writing configuration file " + file().string() + ": ", 0), 0u) << err;
  EXPECT_EQ(read(), original);
  size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(home_)) leftovers += entry.path() != file();
  EXPECT_EQ(leftovers, 0u);
}

TEST_F(ConfigStore, OverrideAddresses) {
  write("environmentservice: https://127.0.0.1:9/env\nLogBrokers:\n  Production: nats://127.0.0.1:4222\n");
  load();
  EXPECT_EQ(EnvironmentService().value_or(""), "https://127.0.0.1:9/env");
  EXPECT_EQ(LogBroker("production").value_or(""), "nats://127.0.0.1:4222");
  EXPECT_FALSE(LogBroker("development"));
}

}  // namespace
}  // namespace kesu::config
