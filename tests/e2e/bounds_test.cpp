// What a large answer, a file the program cannot write and links in the cache
// folders do to the listing and configuration commands: memory stays within
// about twice the answer, a write that fails is never reported as success,
// and logout removes only what the cache made.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/hub_test.hpp"

namespace kesu::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's own heap makes peak memory meaningless
#else
constexpr bool kSanitized = false;
#endif

class BoundsTest : public HubTest {
 protected:
  // Runs with a file-size limit that no configuration write fits in (root
  // writes anywhere, so a read-only folder would not do), with strict exit.
  RunResult RunUnableToWrite(std::vector<std::string> args) const {
    RunOptions options = Options(std::move(args));
    options.env.emplace_back("KESU_STRICT_EXIT", "1");
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    RunResult r = RunKesu(options);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return r;
  }
};

// The two listings that fed the cache from a whole decoded copy of the
// answer (17 and 5.6 times its size): now about twice, whatever it holds.
TEST_F(BoundsTest, ListingsCostAboutTwiceTheirAnswer) {
  if (kSanitized) GTEST_SKIP() << "peak memory is not measured under the sanitizers";
  constexpr size_t kAnswer = 40u << 20;
  std::string zeros = "[0";
  zeros.reserve(kAnswer + 2);
  while (zeros.size() < kAnswer) zeros += ",0";
  zeros += "]";
  std::string names = "[\"app-0\"";
  names.reserve(kAnswer + 32);
  for (int i = 1; names.size() < kAnswer; ++i) names += ",\"app-" + std::to_string(i) + "\"";
  names += "]";
  hub.On("GET", "/api/devices", Reply{200, zeros});
  hub.On("GET", "/api/registries/repositories", Reply{200, names});

  // The program's own start (module, configuration) is the yardstick.
  RunResult small = Run({"version"});
  for (const char* listing : {"devices", "repositories"}) {
    SCOPED_TRACE(listing);
    RunResult r = Run({"list", listing});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(r.out.size(), kAnswer);
    const long answerKb = static_cast<long>(kAnswer >> 10);
    EXPECT_LT(r.peakKb, small.peakKb + 2 * answerKb + answerKb / 2) << "peak " << r.peakKb << " KB";
  }
  // What the cache kept is bounded too.
  for (const auto& file : fs::recursive_directory_iterator(home.Path() / ".cache")) {
    if (file.is_regular_file()) {
      EXPECT_LT(file.file_size(), 16u << 20) << file.path();
    }
  }
}

// A configuration that cannot be written: the line saying so, once, no
// success line and a failing status.
TEST_F(BoundsTest, AWriteThatFailsIsNotReportedAsSuccess) {
  hub.On("GET", "/api/devices/D1", Reply{200, R"({"DeviceUUID":"D1","DeviceName":"pump"})"});
  const std::string before = [&] {
    std::ifstream in(home.ConfigPath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "device", "-i", "D1"}, std::vector<std::string>{"logout"}}) {
    SCOPED_TRACE(args.front());
    RunResult r = RunUnableToWrite(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    const std::string line = "Error writing configuration file " + home.ConfigPath().string() + ": ";
    EXPECT_THAT(r.err, HasSubstr(line));
    EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << "reported once: " << r.err;
  }
  std::ifstream in(home.ConfigPath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

// A link in place of the cache's folder: logout leaves it and what it leads
// to, and completion neither reads nor writes through it.
TEST_F(BoundsTest, LinksInTheCacheAreLeftAlone) {
  const fs::path elsewhere = home.Path() / "elsewhere";
  fs::create_directories(elsewhere / "production" / "keep");
  std::ofstream(elsewhere / "production" / "keep" / "notes.txt") << "mine";
  fs::create_directories(home.Path() / ".cache");
  fs::create_directory_symlink(elsewhere, home.Path() / ".cache" / "kesu");
  hub.On("GET", "/api/devices", Reply{200, R"([{"DeviceUUID":"d1","DeviceName":"pump"}])"});

  RunResult tab = Run({"__complete", "show", "device", ""});
  EXPECT_EQ(tab.status, 0);
  EXPECT_EQ(Run({"logout"}).out, "logout successful\n");
  EXPECT_TRUE(fs::is_symlink(home.Path() / ".cache" / "kesu"));
  EXPECT_TRUE(fs::exists(elsewhere / "production" / "keep" / "notes.txt"));
  size_t files = 0;
  for (const auto& file : fs::recursive_directory_iterator(elsewhere)) files += file.is_regular_file();
  EXPECT_EQ(files, 1u) << "nothing written through the link";
}

// Hub text printed whole reaches a terminal with ESC and the C1 controls
// escaped (`script` gives the program one), a pipe with every byte.
TEST_F(BoundsTest, HubTextOnATerminalIsEscaped) {
  const std::string body =
      "pump\x1b]0;PWNED\a\x1b[2J\xc2\x9b"
      "2J";
  hub.On("POST", "/api/accounts/tenant", Reply{400, body});
  hub.On("GET", "/api/devices/X",
         Reply{200,
               "{\"DeviceUUID\":\"X\",\"DeviceName\":\"a\xc2\x9b"
               "8mb\"}"});
  const std::string failed = "Add tenant: 'lab' to account: 'test-account' failed with error: ";

  RunResult piped = Run({"add", "tenant", "-n", "lab"});
  EXPECT_EQ(piped.out, failed + body + "\n");

  RunOptions options = Options(
      {"-qec", std::string(KESU_BINARY) + " add tenant -n lab; " + KESU_BINARY + " show device X", "/dev/null"});
  options.binary = "/usr/bin/script";
  RunResult shown = RunKesu(options);
  EXPECT_EQ(shown.out, failed +
                           "pump\\x1b]0;PWNED\a\\x1b[2J\\x9b2J\r\n"
                           "{\r\n    \"DeviceUUID\": \"X\",\r\n    \"DeviceName\": \"a\\x9b8mb\"\r\n}\r\n");
}

}  // namespace
}  // namespace kesu::test
