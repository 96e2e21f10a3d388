/*
 * Drives the configuration store through real files: a test seeds .kesu-cli.yaml in a HOME folder
 * of its own, loads it, changes values, and compares what the store and plain yaml-cpp read back.
 * Setting a value changes only the copy in memory, while Save, SetDefaultConfigEnv and EnvLogout
 * carry it to disk. The store is state of the whole process, so a test that wants to see what
 * reached the file must call ResetStoreForTesting and load again before reading. Writes that are
 * refused or fail must leave the file's bytes as they were, and the error text tells a file that
 * could not be read from a write that went wrong.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "config/config.hpp"
#include "config/yaml_tree.hpp"

namespace kesu::config {
namespace {

namespace fs = std::filesystem;

// HOME is changed for the whole process and is not put back, so the tests depend on SetUp running
// before anything looks for the configuration file.
class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side out of each
    // other's folders.
    home_ = fs::temp_directory_path() / ("kesu-config-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed run that had the same process id may have left this folder behind, and its files
    // would look like a seeded configuration.
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    // Comes after HOME is set, so that no value or path kept from the previous test can be used
    // with the new folder.
    ResetStoreForTesting();
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path file() const { return home_ / ".kesu-cli.yaml"; }
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a following load() opens it.
  void write(const std::string& text) { std::ofstream(file()) << text; }
  std::string read() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A failed ASSERT inside a helper returns from the helper only. The test is marked as failed but
  // goes on running after load().
  void load() { ASSERT_TRUE(InitConfig()); }
  // fs::status follows symbolic links, so for a link this gives the permissions of its target.
  static fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

  fs::path home_;
};

// Save and EnvLogout report no file into being. Here the store works from memory alone, with an
// unset text reading as "" and an unset number as 0.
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

// SetDefaultConfigEnv creates the file where there was none. The server address set beforehand
// must survive, because defaults fill only the keys that have no value yet.
TEST_F(ConfigStore, FirstDefaultsCreateOwnerOnlyFileWithAllProfileKeys) {
  load();
  Set("environment", "production");
  SetEnvValue("production", "serverurl", "https://hub");
  SetDefaultConfigEnv("production");
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(mode(file()), fs::perms::owner_read | fs::perms::owner_write);
  YAML::Node written = YAML::LoadFile(file());
  EXPECT_EQ(written["environment"].as<std::string>(), "production");
  // The size check and the loop belong together: the loop finds each expected key, and the equal
  // count rules out extra ones.
  ASSERT_EQ(written["production"].size(), std::size(kProfileKeys));
  for (const char* key : kProfileKeys) EXPECT_TRUE(written["production"][key]) << key;
  EXPECT_EQ(written["production"]["serverurl"].as<std::string>(), "https://hub");
  EXPECT_EQ(written["production"]["scope"].as<std::string>(), "tenant");
  EXPECT_EQ(written["production"]["accesslevel"].as<std::string>(), "viewer");
  EXPECT_EQ(written["production"]["deviceid"].as<std::string>(), "");
}

// The seeded scope "account" survives the defaults, while the absent accesslevel becomes "viewer".
// The reset then turns scope into "tenant" and clears tenantid "t1", so it must not be used where
// only gaps are to be filled.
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

// Keys are folded to lower case at every depth, for example Custom.Nested to custom.nested, while
// values are left alone. Keys the program does not know must come through a save as well.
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
  // Lookup in yaml-cpp is case-sensitive, so this shows that the old spelling was replaced and
  // does not stand beside the lower-case section.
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
  // Without the reset the checks below could be met from memory. After it they show what EnvLogout
  // itself wrote, as no Save is called here.
  ResetStoreForTesting();
  load();
  for (const char* key : {"accesstoken", "idtoken", "scope", "accesslevel", "userid"}) {
    EXPECT_EQ(GetEnvString("production", key), "") << key;
  }
  EXPECT_EQ(GetEnvInt64("production", "accesstokenexpiry"), 0);
  EXPECT_EQ(GetEnvInt64("production", "idtokenexpiry"), 0);
  // These values must outlast a logout. A profile key added to what EnvLogout clears must not be
  // one of them.
  const std::pair<const char*, const char*> kept[] = {{"serverurl", "s"},   {"authdomain", "a"}, {"authclientid", "c"},
                                                      {"accountid", "ac"},  {"tenantid", "te"},  {"accountname", "an"},
                                                      {"tenantname", "tn"}, {"deviceid", "d"},   {"devicename", "dn"}};
  for (const auto& [key, value] : kept) EXPECT_EQ(GetEnvString("production", key), value) << key;
}

// A file that does not parse still lets InitConfig succeed, with an empty store. The error appears
// only when a write is asked for, since writing the empty store would destroy what the user could
// still repair by hand.
TEST_F(ConfigStore, UnparseableFileIsNeverOverwritten) {
  const std::string broken = "environment: [unclosed\n  : : :\n";
  write(broken);
  load();
  EXPECT_EQ(CurrentEnv(), "");
  auto written = SetDefaultConfigEnv("production");
  ASSERT_FALSE(written);
  const std::string err = written.error();
  // rfind with position 0 can match only at the start, so a result of 0 means that the message
  // begins with this text. The reason after the colon is left open.
  EXPECT_EQ(err.rfind("Not writing configuration file " + file().string() + ": ", 0), 0u) << err;
  EXPECT_EQ(read(), broken);
}

TEST_F(ConfigStore, LooserPermissionsAreTightenedOnWrite) {
  write("environment: production\n");
  // The seeded mode is 0744, and the save must bring it to 0600 because the file can hold access
  // tokens.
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
  // 8192 characters in one value push the file well past the 1024-byte limit set below, so the
  // write cannot complete.
  SetEnvValue("production", "devicename", std::string(8192, 'x'));
  // A file-size limit makes the write fail even for root.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write call fails with an error that Save can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process may
  // raise the soft one again afterwards.
  small.rlim_cur = 1024;  // too small for the file
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto saved = Save();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  // Asserted only once the limit and the signal handler are back, since a failing ASSERT leaves
  // the test at once and the small limit would then stay in force for later tests.
  ASSERT_FALSE(saved);
  const std::string err = saved.error();
  EXPECT_EQ(err.rfind("Error writing configuration file " + file().string() + ": ", 0), 0u) << err;
  EXPECT_EQ(read(), original);
  size_t leftovers = 0;
  // Each comparison adds 0 or 1, so the sum counts the entries other than the configuration file,
  // such as a temporary file the failed write did not remove.
  for (const auto& entry : fs::directory_iterator(home_)) leftovers += entry.path() != file();
  EXPECT_EQ(leftovers, 0u);
}

// The section is spelled LogBrokers and its key Production in the file, yet both are found in
// lower case. A broker that is not listed gives no value, not an empty text.
TEST_F(ConfigStore, OverrideAddresses) {
  write("environmentservice: https://127.0.0.1:9/env\nLogBrokers:\n  Production: nats://127.0.0.1:4222\n");
  load();
  EXPECT_EQ(EnvironmentService().value_or(""), "https://127.0.0.1:9/env");
  EXPECT_EQ(LogBroker("production").value_or(""), "nats://127.0.0.1:4222");
  EXPECT_FALSE(LogBroker("development"));
}

// Texts that a YAML 1.1 or 1.2 reader would take for something else when
// plain: written quoted, whether set by the program or read quoted.
TEST_F(ConfigStore, TextStaysTextNumbersAndBooleansStayWhatTheyWere) {
  // Includes numbers in several bases, boolean and null words, a date, a base-60 form such as
  // 12:30, and texts that start with or contain YAML punctuation.
  const std::string tricky[] = {"0012", "1.5",  "0x1F",       "true",  "yes",    "on", "Off",   "~",    "null", "NULL",
                                "y",    "N",    "2024-01-01", " lead", "trail ", "",   "12:30", ".inf", "-1",   "+1",
                                "1e3",  "0o17", "0b101",      "<<",    "=",      "-",  "- a",   "a: b", "a #b", "@x",
                                "`x",   "%x",   "!x",         "&x",    "*x",     "|",  ">",     "'q'",  "\"q\""};
  write(
      "environment: production\nproduction:\n  deviceid: \"0012\"\n  accesstokenexpiry: 1700000000\n"
      "keep: \"true\"\ncount: 12\nflag: true\nnothing: ~\nratio: 1.5\nlist: [1, two, \"3\"]\nmap: {a: 1, b: \"2\"}\n");
  load();
  for (size_t i = 0; i < std::size(tricky); ++i) SetEnvValue("production", "k" + std::to_string(i), tricky[i]);
  Save();

  YAML::Node written = YAML::LoadFile(file());
  // yaml-cpp tags a quoted scalar "!" and a plain one "?", which is how the test sees the style in
  // the file and not just the value. as<std::string>() would give 0012 for both.
  const auto quoted = [](const YAML::Node& node) { return node.IsScalar() && node.Tag() == "!"; };
  const auto plain = [](const YAML::Node& node) { return node.IsScalar() && node.Tag() == "?"; };
  for (size_t i = 0; i < std::size(tricky); ++i) {
    YAML::Node node = written["production"]["k" + std::to_string(i)];
    EXPECT_TRUE(quoted(node)) << "[" << tricky[i] << "]";
    // The fallback "" keeps a missing or null node from throwing, so that a bad entry fails its
    // own check and the loop goes on.
    EXPECT_EQ(node.as<std::string>(""), tricky[i]);
  }
  EXPECT_TRUE(quoted(written["production"]["deviceid"]));
  EXPECT_EQ(written["production"]["deviceid"].as<std::string>(), "0012");
  EXPECT_TRUE(quoted(written["keep"]));
  EXPECT_TRUE(plain(written["production"]["accesstokenexpiry"]));
  EXPECT_TRUE(plain(written["count"]));
  EXPECT_TRUE(plain(written["flag"]));
  EXPECT_TRUE(plain(written["ratio"]));
  EXPECT_EQ(written["ratio"].as<std::string>(), "1.5");
  // A plain ~ is a null node in yaml-cpp and not a scalar, so it needs a check of its own: a null
  // must not turn into the text "~".
  EXPECT_TRUE(written["nothing"].IsNull());
  ASSERT_TRUE(written["list"].IsSequence());
  EXPECT_TRUE(plain(written["list"][0]));
  EXPECT_TRUE(quoted(written["list"][2]));
  EXPECT_TRUE(plain(written["map"]["a"]));
  EXPECT_TRUE(quoted(written["map"]["b"]));
  // Ordinary names, addresses and tokens stay readable as they were.
  EXPECT_NE(read().find("environment: production\n"), std::string::npos) << read();

  // Numbers the program stores are numbers.
  SetEnvValueInt64("production", "idtokenexpiry", 42);
  // EnvLogout writes the file without a separate Save and sets both expiry times to zero, so the
  // plain scalars checked next are those zeros.
  EnvLogout("production");
  written = YAML::LoadFile(file());
  EXPECT_TRUE(plain(written["production"]["idtokenexpiry"]));
  EXPECT_TRUE(plain(written["production"]["accesstokenexpiry"]));
  EXPECT_TRUE(quoted(written["production"]["accesstoken"]));  // the empty text
}

// Every value, whatever it holds, comes back unchanged through a write and a
// read, by this store and by another reader.
TEST_F(ConfigStore, AnyValueSurvivesAWriteAndARead) {
  write("environment: production\n");
  std::vector<std::string> values = {"-\r",
                                     "?\r",
                                     ":\r",
                                     "a\rb",
                                     "\ra",
                                     "x\xc2\x85",
                                     "x\xe2\x80\xa8",
                                     "x\xe2\x80\xa9",
                                     "\xef\xbb\xbfx",
                                     "#x",
                                     "&a",
                                     "*a",
                                     "!a",
                                     "|",
                                     ">",
                                     "'",
                                     "\"",
                                     "\\",
                                     "a\\nb",
                                     "\t",
                                     " ",
                                     "\n",
                                     "a\n",
                                     "\na",
                                     "\r\n",
                                     std::string("\0x", 2),
                                     "\x7f",
                                     "\xc2\x9b[31m",
                                     "\xe2\x80\x8b",
                                     "\xef\xbf\xbe",
                                     "\xf0\x9f\x98\x80",
                                     "--- a",
                                     "... a",
                                     "- - a",
                                     "{a: b}",
                                     "[a]",
                                     "a, b",
                                     "? a",
                                     ": a",
                                     "a:",
                                     "%YAML"};
  // Generated values: mostly characters that mean something to YAML.
  std::mt19937 random(20261215);
  // Pieces longer than one character let short sequences form lookalikes: "1" followed by "e5"
  // gives 1e5, and "0x" followed by "1" gives 0x1. The generator has a fixed seed, so a failing
  // index names the same value on the next run.
  const std::string pieces[] = {"-",
                                "?",
                                ":",
                                "#",
                                "&",
                                "*",
                                "!",
                                "|",
                                ">",
                                "'",
                                "\"",
                                "%",
                                "@",
                                "`",
                                ",",
                                "[",
                                "]",
                                "{",
                                "}",
                                " ",
                                "\t",
                                "\r",
                                "\n",
                                "\\",
                                "a",
                                "Z",
                                "0",
                                "1",
                                ".",
                                "~",
                                "\x01",
                                "\x1b",
                                "\x7f",
                                "\xc2\x85",
                                "\xc2\xa0",
                                "\xe2\x80\xa8",
                                "\xe2\x80\xa9",
                                "\xef\xbb\xbf",
                                "\xc3\xa9",
                                "\xf0\x9f\x98\x80",
                                "true",
                                "null",
                                "0x",
                                "e5",
                                "<<",
                                "="};
  for (int i = 0; i < 2000; ++i) {
    std::string value;
    // Lengths run from 0 to 7 pieces, so empty texts and repeats occur. They do no harm, as each
    // value gets a key of its own from its index.
    const int length = static_cast<int>(random() % 8);
    for (int k = 0; k < length; ++k) value += pieces[random() % std::size(pieces)];
    values.push_back(value);
  }
  load();
  for (size_t i = 0; i < values.size(); ++i) SetEnvValue("production", "v" + std::to_string(i), values[i]);
  Save();
  // Read by yaml-cpp directly, so an error that the store's writer and reader share, and that
  // would cancel out between them, still shows up here.
  YAML::Node other = YAML::LoadFile(file());
  ResetStoreForTesting();
  load();
  // A file the store could not parse would leave it empty and make every value below fail, so the
  // test stops here and prints the file once.
  ASSERT_EQ(CurrentEnv(), "production") << read();
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string key = "v" + std::to_string(i);
    EXPECT_EQ(GetEnvString("production", key), values[i]) << i;
    EXPECT_EQ(other["production"][key].as<std::string>(""), values[i]) << i;
  }

  // Bytes that are not UTF-8 come back as U+FFFD and the file still reads.
  SetEnvValue("production", "devicename",
              "a\xff"
              "b\xc3");
  Save();
  ResetStoreForTesting();
  load();
  EXPECT_EQ(GetEnvString("production", "devicename"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  EXPECT_EQ(CurrentEnv(), "production");
}

// Files that must not hang, crash or exhaust the program: each is treated
// like one that does not parse, and never overwritten.
TEST_F(ConfigStore, HostileFilesLeaveAnEmptyStoreAndAreNeverOverwritten) {
  // Level a has 9 values and each later level holds the one before it 9 times, so b stands for 81
  // and h for 9 to the 8th power, about 43 million, from a text of a few hundred bytes.
  std::string laughs = "a: &a {x: 1, y: 1, z: 1, u: 1, v: 1, w: 1, p: 1, q: 1, r: 1}\n";
  for (char level = 'b'; level <= 'h'; ++level) {
    const char previous = static_cast<char>(level - 1);
    laughs += std::string(1, level) + ": &" + level + " {";
    for (int k = 0; k < 9; ++k) laughs += std::string(k ? ", " : "") + "k" + std::to_string(k) + ": *" + previous;
    laughs += "}\n";
  }
  std::string deep = "environment: production\nx: ";
  // One level more than the 100 that are allowed, so this case sits right at the limit.
  for (int i = 0; i < 101; ++i) deep += "[";
  for (int i = 0; i < 101; ++i) deep += "]";
  // The depth comes from following the alias: the levels inside the anchor add to the brackets
  // around *a, so counting brackets in the text as it is read would not find it.
  std::string deepByAlias =
      "a: &a [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
      "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n"
      "b: [[[[[[[[[[[[[[[[[[[[*a]]]]]]]]]]]]]]]]]]]]\n";
  // 24,000 copies of a 96 KB text: few nodes, 2.3 GB of text.
  std::string largeScalar = "s: &s \"" + std::string(96000, 'y') + "\"\nl: [*s";
  for (int i = 1; i < 24000; ++i) largeScalar += ", *s";
  largeScalar += "]\n";
  // Most cases begin with a valid environment line. CurrentEnv() being empty below therefore shows
  // that the whole file was dropped, not just the part that broke a limit.
  const std::pair<const char*, std::string> cases[] = {
      {"cyclic alias", "environment: production\na: &a\n  b: *a\n"},
      {"cyclic alias in a sequence", "environment: production\na: &a [1, *a]\n"},
      {"aliases nested 7 levels", "environment: production\n" + laughs},
      {"nested beyond 100 levels", deep},
      {"nested beyond 100 levels by an alias", "environment: production\n" + deepByAlias},
      {"too large", "environment: production\nx: \"" + std::string(kMaxYamlBytes, 'x') + "\"\n"},
      {"a key that is a mapping", "environment: production\n? {a: 1}\n: x\n"},
      {"aliases of one large text", "environment: production\n" + largeScalar},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    write(text);
    // Also makes the store report a refusal again. Without it the second case would find the line
    // already used up and get an empty error.
    ResetStoreForTesting();
    load();
    EXPECT_EQ(CurrentEnv(), "");
    auto first = SetDefaultConfigEnv("production");
    auto second = EnvLogout("production");
    // Read after both attempts and before the first ASSERT, so the file is compared even if one of
    // the results is wrong.
    EXPECT_EQ(read(), text);
    // One refusal line, however many writes were asked for; later writes fail without one.
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("Not writing configuration file ")) << first.error();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "");
  }

  // A FIFO is not read (which would block for ever) nor replaced.
  fs::remove(file());
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a store
  // that simply opened the path would hang in load().
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  ResetStoreForTesting();
  load();
  EXPECT_EQ(CurrentEnv(), "");
  EXPECT_FALSE(SetDefaultConfigEnv("production"));
  EXPECT_TRUE(fs::is_fifo(file()));
}

// Aliases within the limits are read as copies of their anchor.
TEST_F(ConfigStore, AliasesWithinTheLimitsAreRead) {
  write("base: &b\n  serverurl: https://hub\nenvironment: production\nproduction: *b\nlist: [&n 5, *n]\n");
  load();
  EXPECT_EQ(GetEnvString("production", "serverurl"), "https://hub");
  SetEnvValue("production", "deviceid", "d1");
  Save();
  YAML::Node written = YAML::LoadFile(file());
  EXPECT_EQ(written["base"]["serverurl"].as<std::string>(), "https://hub");
  // A store that kept base and production as one shared node would show the new device id under
  // both. Setting a value in one must leave the other alone.
  EXPECT_FALSE(written["base"]["deviceid"]);
  EXPECT_EQ(written["production"]["deviceid"].as<std::string>(), "d1");
  EXPECT_EQ(written["list"][1].as<std::string>(), "5");
}

// A file within the limits whose aliases, written out as copies, would make
// a file the reader refuses: the write is refused with its line and the file
// stays as it is, so later commands still read it.
TEST_F(ConfigStore, AWriteTheReaderWouldRefuseLeavesTheFile) {
  // 30,000 copies of a 200-byte text of control characters: 6 MB of text,
  // each copy four times as long once escaped.
  std::string text = "environment: production\nproduction:\n  serverurl: https://hub\na: &a \"";
  // The doubled backslash puts the four characters \x01 into the file, so the anchor takes 800
  // bytes there and 200 once decoded.
  for (int i = 0; i < 200; ++i) text += "\\x01";
  text += "\"\n";
  const char* previous = "a";
  // Each level names the previous one ten times, so b holds 10 copies of a, c holds 100 and d
  // holds 1000. The 30 aliases in e then make 30,000.
  for (const char* level : {"b", "c", "d"}) {
    text += std::string(level) + ": &" + level + " [*" + previous;
    for (int i = 1; i < 10; ++i) text += std::string(", *") + previous;
    text += "]\n";
    previous = level;
  }
  text += "e: [*d";
  for (int i = 1; i < 30; ++i) text += ", *d";
  text += "]\n";
  write(text);
  load();
  // The file must load first. Otherwise Save would fail because the file had been refused on
  // reading, which is a different error from the one tested here.
  ASSERT_EQ(GetEnvString("production", "serverurl"), "https://hub");
  SetEnvValue("production", "deviceid", "d1");
  auto saved = Save();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Error writing configuration file " + file().string() + ": it would be larger"))
      << saved.error();
  EXPECT_EQ(read(), text);
  ResetStoreForTesting();
  load();
  EXPECT_EQ(GetEnvString("production", "serverurl"), "https://hub");
}

// A configuration reached through a symbolic link is written through it.
TEST_F(ConfigStore, WritesThroughASymbolicLink) {
  fs::create_directories(home_ / "dotfiles");
  const fs::path target = home_ / "dotfiles" / "kesu.yaml";
  std::ofstream(target) << "environment: production\nproduction:\n  accesstoken: secret\n  idtoken: secret\n";
  // The link's target is relative, so it is resolved against the folder that holds the link and
  // not against the working directory.
  fs::create_symlink("dotfiles/kesu.yaml", file());
  load();
  EnvLogout("production");
  // Renaming a new file onto the link's own path would have replaced the link with a regular file
  // and left the tokens in the target.
  ASSERT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), "dotfiles/kesu.yaml");
  EXPECT_EQ(mode(target), fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("secret"), std::string::npos) << text.str();
  EXPECT_EQ(YAML::LoadFile(target)["production"]["accesstoken"].as<std::string>(), "");
  // The target must be alone in its folder: a temporary file left beside it could still hold the
  // tokens.
  for (const auto& entry : fs::directory_iterator(home_ / "dotfiles")) EXPECT_EQ(entry.path(), target);
}

// A temporary file left by a writer that was killed is removed by the next
// write; one that a running writer holds (locked) is left alone.
TEST_F(ConfigStore, TemporaryFilesOfKilledWritersAreRemoved) {
  write("environment: production\n");
  const fs::path abandoned = home_ / ".kesu-cli.yaml.tmp-Ab12Cd";
  const fs::path busy = home_ / ".kesu-cli.yaml.tmp-Zz99Yy";
  const fs::path unrelated = home_ / ".kesu-cli.yaml.backup";
  for (const auto& path : {abandoned, busy, unrelated}) std::ofstream(path) << "accesstoken: secret\n";
  // flock ties the lock to this open file description, so another open of the file meets the lock
  // even within the same process. That lets the test stand in for a second running writer.
  int held = ::open(busy.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  load();
  Save();
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(busy));
  // Shares the beginning .kesu-cli.yaml. with the temporary files but lacks the tmp- part, so a
  // wider match in the clean-up would delete a file of the user's.
  EXPECT_TRUE(fs::exists(unrelated));
  ::close(held);
  // Closing the descriptor released the lock, so the same file now counts as abandoned and this
  // save removes it.
  Save();
  EXPECT_FALSE(fs::exists(busy));
}

// Reading grows with the number of keys, not with its square: every key is
// found through the index, never by walking the keys before it.
TEST_F(ConfigStore, ReadingManyUnknownKeysLooksEachKeyUpOnce) {
  const auto comparisonsToRead = [&](int keys) {
    std::string text = "environment: production\n";
    for (int i = 0; i < keys; ++i) text += "unknown" + std::to_string(i) + ": value" + std::to_string(i) + "\n";
    text += "Unknown0: again\n";  // merged with its lower-case twin
    write(text);
    ResetStoreForTesting();
    // The counter is a running total, so only the difference counts. It covers the load and the
    // two lookups after it.
    const size_t before = YamlKeyComparisons();
    load();
    EXPECT_EQ(GetString("unknown" + std::to_string(keys - 1)), "value" + std::to_string(keys - 1));
    // Unknown0 and unknown0 fold to the same key, and the later line in the file wins.
    EXPECT_EQ(GetString("unknown0"), "again");
    return YamlKeyComparisons() - before;
  };
  const size_t small = comparisonsToRead(1000);
  const size_t large = comparisonsToRead(8000);
  // Allows two comparisons a key and ten to spare, 16,010 in all. Walking the earlier keys for
  // each new one would take about 32 million.
  EXPECT_LE(large, 2u * 8000 + 10) << "comparisons for 8000 keys";
  // Eight times the keys should cost about eight times the comparisons, where quadratic growth
  // would cost about 64 times. The factor 9 leaves a little room for fixed costs.
  EXPECT_LE(large, 9 * small) << small << " for 1000 keys, " << large << " for 8000";
}

}  // namespace
}  // namespace kesu::config
