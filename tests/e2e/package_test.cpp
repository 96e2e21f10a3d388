// The Debian package built by CPack from this build: it holds exactly what
// `cmake --install` puts under /usr, and depends on the runtime libraries of
// the program and its network module only (the C++ runtime and yaml-cpp are
// linked in; nothing of the build or test toolchain).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "cmd/commands.hpp"
#include "cmd/man/man_pages.hpp"
#include "support/temp_dir.hpp"

namespace kesu::test {
namespace {

namespace fs = std::filesystem;

struct Output {
  std::string text;
  int status = -1;
};

Output capture(const std::string& command) {
  Output out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.text.append(buffer, n);
  const int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool have(const char* program) { return capture(std::string("command -v ") + program).status == 0; }

std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

TEST(Package, HoldsWhatInstallInstallsAndDependsOnRuntimeLibrariesOnly) {
  for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (packages cmake, dpkg-dev)";
  }
  TempDir dir("kesu-package-");
  const std::string build = KESU_BUILD_DIR;

  const auto installed = capture("cmake --install '" + build + "' --prefix '" + (dir.Path() / "usr").string() + "'");
  ASSERT_EQ(installed.status, 0) << installed.text;
  const auto packed =
      capture("cpack --config '" + build + "/CPackConfig.cmake' -B '" + (dir.Path() / "pkg").string() + "'");
  ASSERT_EQ(packed.status, 0) << packed.text;
  const fs::path deb = dir.Path() / "pkg" / ("kesu_" + std::string(KESU_VERSION) + "_amd64.deb");
  ASSERT_TRUE(fs::exists(deb)) << packed.text;

  // The package's files, as "usr/bin/kesu", directories left out.
  const auto listing = capture("dpkg-deb --fsys-tarfile '" + deb.string() + "' | tar -t");
  ASSERT_EQ(listing.status, 0) << listing.text;
  std::set<std::string> packaged;
  std::istringstream lines(listing.text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("./")) line.erase(0, 2);
    if (!line.empty() && !line.ends_with("/")) packaged.insert(line);
  }
  std::set<std::string> expected;
  for (const auto& file : filesUnder(dir.Path() / "usr")) expected.insert("usr/" + file);
  EXPECT_EQ(packaged, expected);

  for (const char* file : {"usr/bin/kesu", "usr/lib/kesu/kesu-net.so", "usr/share/man/man1/kesu.1.gz",
                           "usr/share/man/man1/kesu-build.1.gz", "usr/share/man/man1/kesu-show-device.1.gz",
                           "usr/share/bash-completion/completions/kesu", "usr/share/zsh/vendor-completions/_kesu",
                           "usr/share/fish/vendor_completions.d/kesu.fish"}) {
    EXPECT_TRUE(packaged.contains(file)) << file;
  }
  auto root = cmd::NewRootCommand(true);
  size_t pages = 0;
  for (const auto& file : packaged) pages += file.starts_with("usr/share/man/man1/") ? 1 : 0;
  EXPECT_EQ(pages, cmd::man::Pages(*root).size());

  // Depends: the package names, versions left out.
  const auto depends = capture("dpkg-deb -f '" + deb.string() + "' Depends");
  ASSERT_EQ(depends.status, 0) << depends.text;
  std::set<std::string> names;
  std::istringstream fields(depends.text);
  for (std::string field; std::getline(fields, field, ',');) {
    const auto begin = field.find_first_not_of(" \n");
    if (begin == std::string::npos) continue;
    names.insert(field.substr(begin, field.find_first_of(" (\n", begin) - begin));
  }
  EXPECT_EQ(names, (std::set<std::string>{"libc6", "libcurl4", "libjq1", "libnats3.4", "libqrencode4", "libzip4"}))
      << depends.text;
  EXPECT_EQ(capture("dpkg-deb -f '" + deb.string() + "' Version").text, std::string(KESU_VERSION) + "\n");
}

}  // namespace
}  // namespace kesu::test
