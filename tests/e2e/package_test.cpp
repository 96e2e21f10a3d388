// The Debian package built by CPack from this build: it holds exactly what
// `cmake --install` puts under /usr, depends on the runtime libraries of the
// program and its network module only (the C++ runtime and yaml-cpp are
// linked in; nothing of the build or test toolchain), carries the build in
// its version and passes lintian without errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/commands.hpp"
#include "cmd/man/man_pages.hpp"
#include "support/temp_dir.hpp"

namespace kesu::test {
namespace {

namespace fs = std::filesystem;

// The text holds stdout, with stderr mixed in. A status of -1 means that the command could not be
// started or did not exit by itself.
struct Output {
  std::string text;
  int status = -1;
};

// The command is a shell line, so paths in it need shellQuoted. The appended 2>&1 binds to the
// last command of a pipeline or && list, and a pipeline's status is likewise that of its last
// command.
Output capture(const std::string& command) {
  Output out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.text.append(buffer, n);
  // Comes after reading to the end of the output, so the child is not cut off while still writing.
  // The result is a wait status and has to be decoded; a child killed by a signal gives -1.
  const int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// `command -v` only looks the program up in the shell and does not run it.
bool have(const std::string& program) { return capture("command -v " + program).status == 0; }

// The tools among `tools` (program, Debian package) that are not installed,
// as "file (package file), ..."; empty when all are.
std::string missing(const std::vector<std::pair<std::string, std::string>>& tools) {
  std::string list;
  for (const auto& [program, package] : tools) {
    // With cpack and file absent the result is "cpack (package cmake), file (package file)".
    if (!have(program)) list += (list.empty() ? "" : ", ") + program + " (package " + package + ")";
  }
  return list;
}

// Paths are relative to root, such as usr/bin/kesu, so that they compare equal to the cleaned
// names of the tar listing. Directories are left out on both sides.
std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// Single quotes keep spaces and $ from the shell; the path itself must not contain a single quote.
// Strings convert to fs::path, so this also serves for dates and the build directory.
std::string shellQuoted(const fs::path& path) { return "'" + path.string() + "'"; }

// `cmake --install` of this build with `prefix` into `root` (as DESTDIR).
Output install(const fs::path& root, const std::string& prefix) {
  // DESTDIR is put in front of the prefix, so /usr ends up in root/usr and the real /usr is not
  // touched. The prefix is passed unquoted and must be a single plain word.
  return capture("DESTDIR=" + shellQuoted(root) + " cmake --install " + shellQuoted(KESU_BUILD_DIR) + " --prefix " +
                 prefix);
}

// Without a newline find returns npos, and the whole text is the first line.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Installs into a scratch root first, then builds the package and compares the two, so the install
// tree is the reference for the contents and the source of the changelog.
TEST(Package, HoldsWhatInstallInstallsAndDependsOnRuntimeLibrariesOnly) {
  const std::string absent = missing({{"cpack", "cmake"},
                                      {"dpkg-deb", "dpkg"},
                                      {"dpkg-shlibdeps", "dpkg-dev"},
                                      {"file", "file"},
                                      {"lintian", "lintian"}});
  // Missing tools fail this test, while the version test below skips without its own.
  ASSERT_EQ(absent, "") << "building and checking the package needs these tools (make test-deps installs them)";
  TempDir dir("kesu-package-");
  const std::string build = KESU_BUILD_DIR;

  const auto installed = install(dir.Path() / "root", "/usr");
  ASSERT_EQ(installed.status, 0) << installed.text;
  const auto packed =
      capture("cpack --config " + shellQuoted(build + "/CPackConfig.cmake") + " -B " + shellQuoted(dir.Path() / "pkg"));
  ASSERT_EQ(packed.status, 0) << packed.text;
  // The version is part of the package's file name, so it is needed to find the package.
  std::ifstream versionFile(build + "/package/version.txt");
  std::string version;
  std::getline(versionFile, version);
  const fs::path deb = dir.Path() / "pkg" / ("kesu_" + version + "_amd64.deb");
  ASSERT_TRUE(fs::exists(deb)) << packed.text;

  // The package's files, as "usr/bin/kesu", directories left out.
  const auto listing = capture("dpkg-deb --fsys-tarfile " + shellQuoted(deb) + " | tar -t");
  ASSERT_EQ(listing.status, 0) << listing.text;
  std::set<std::string> packaged;
  std::istringstream lines(listing.text);
  for (std::string line; std::getline(lines, line);) {
    // Tar lists entries as ./usr/bin/ and ./usr/bin/kesu. Stripping ./ leaves the root entry
    // empty, and the closing slash marks a directory; both are dropped.
    if (line.starts_with("./")) line.erase(0, 2);
    if (!line.empty() && !line.ends_with("/")) packaged.insert(line);
  }
  EXPECT_EQ(packaged, filesUnder(dir.Path() / "root"));

  // Named one by one because the comparison above would still pass if a file were missing from the
  // install and the package alike.
  for (const char* file :
       {"usr/bin/kesu", "usr/lib/kesu/kesu-net.so", "usr/share/man/man1/kesu.1.gz",
        "usr/share/man/man1/kesu-build.1.gz", "usr/share/man/man1/kesu-show-device.1.gz",
        "usr/share/bash-completion/completions/kesu", "usr/share/zsh/vendor-completions/_kesu",
        "usr/share/fish/vendor_completions.d/kesu.fish", "usr/share/doc/kesu/README.md", "usr/share/doc/kesu/copyright",
        "usr/share/doc/kesu/changelog.gz", "usr/share/lintian/overrides/kesu"}) {
    EXPECT_TRUE(packaged.contains(file)) << file;
  }
  // The number of manual pages is taken from the command tree, so a command whose page is not
  // packaged fails here without a list to maintain.
  auto root = cmd::NewRootCommand(true);
  size_t pages = 0;
  for (const auto& file : packaged) pages += file.starts_with("usr/share/man/man1/") ? 1 : 0;
  EXPECT_EQ(pages, cmd::man::Pages(*root).size());

  // Depends: the package names, versions left out.
  const auto depends = capture("dpkg-deb -f " + shellQuoted(deb) + " Depends");
  ASSERT_EQ(depends.status, 0) << depends.text;
  std::set<std::string> names;
  std::istringstream fields(depends.text);
  for (std::string field; std::getline(fields, field, ',');) {
    const auto begin = field.find_first_not_of(" \n");
    if (begin == std::string::npos) continue;
    // A field such as " libcurl4 (>= 7)" starts at index 1 and ends at the space before the
    // bracket, giving libcurl4. The newline is a stop character for the last field, which may have
    // no version.
    names.insert(field.substr(begin, field.find_first_of(" (\n", begin) - begin));
  }
  // Sets are compared, so the order does not matter, but a library added to or dropped from the
  // program's links needs a change here.
  EXPECT_EQ(names, (std::set<std::string>{"libc6", "libcurl4", "libjq1", "libnats3.4", "libqrencode4", "libzip4"}))
      << depends.text;

  // The version carries the build; the changelog's latest entry is this build's.
  EXPECT_EQ(capture("dpkg-deb -f " + shellQuoted(deb) + " Version").text, version + "\n");
  // The suffix is optional: a build outside a checkout has the bare version, and one from a commit
  // adds +git, the date, the time and at least seven hex digits of its hash.
  EXPECT_TRUE(
      std::regex_match(version, std::regex(std::string(KESU_VERSION) + R"((\+git[0-9]{8}\.[0-9]{6}\.[0-9a-f]{7,})?)")))
      << version;
  const auto changelog = capture("zcat " + shellQuoted(dir.Path() / "root/usr/share/doc/kesu/changelog.gz"));
  EXPECT_EQ(firstLine(changelog.text), "kesu (" + version + ") unstable; urgency=medium");
  const auto maintainer = capture("dpkg-deb -f " + shellQuoted(deb) + " Maintainer");
  EXPECT_TRUE(maintainer.text.find("localhost") == std::string::npos) << maintainer.text;

  // Errors and warnings fail; the overridden ones are explained in the package.
  const auto lintian = capture("lintian --fail-on error,warning " + shellQuoted(deb));
  EXPECT_EQ(lintian.status, 0) << lintian.text;
}

// zsh reads share/zsh/vendor-completions for packages under /usr and
// share/zsh/site-functions under any other prefix.
TEST(Package, ZshCompletionGoesWhereZshLooksForThePrefix) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr", "usr/share/zsh/vendor-completions/_kesu"},
      {"/usr/local", "usr/local/share/zsh/site-functions/_kesu"},
      {"/opt/kesu", "opt/kesu/share/zsh/site-functions/_kesu"},
  };
  for (const auto& [prefix, zshFile] : cases) {
    SCOPED_TRACE(prefix);
    // A new directory for each prefix, so that files of the previous install cannot satisfy the
    // checks.
    TempDir dir("kesu-install-");
    const auto installed = install(dir.Path(), prefix);
    ASSERT_EQ(installed.status, 0) << installed.text;
    const auto files = filesUnder(dir.Path());
    EXPECT_TRUE(files.contains(zshFile));
    // Exactly one file may lie below a zsh directory, which rules out an install to both places.
    size_t zsh = 0;
    for (const auto& file : files) zsh += file.find("/zsh/") != std::string::npos ? 1 : 0;
    EXPECT_EQ(zsh, 1u);
    // Lintian overrides belong to the package alone.
    EXPECT_EQ(files.contains("usr/share/lintian/overrides/kesu"), prefix == "/usr");
  }
}

// The package version and changelog come from the commit being built: a
// later commit upgrades an earlier one, also on the same day and whatever
// the identifiers; outside a checkout the version is the program's.
class PackageVersion : public ::testing::Test {
 protected:
  // Runs the generator on `source` and returns the version it wrote.
  Output generate(const fs::path& source) const {
    // The -D definitions have to stand before -P, since cmake runs the script with the variables
    // defined up to there.
    Output run = capture("cmake -DSOURCE_DIR=" + shellQuoted(source) + " -DOUT_DIR=" + shellQuoted(out.Path()) +
                         " -DVERSION=1.2.3 '-DMAINTAINER=A Maintainer <a@example.org>' -P " +
                         shellQuoted(fs::path(KESU_SOURCE_DIR) / "cmake/package_files.cmake"));
    // On failure the text stays cmake's own output, where the tests look for the error message. On
    // success it is replaced by the version.
    if (run.status != 0) return run;
    std::ifstream file(out.Path() / "version.txt");
    std::getline(file, run.text);
    return run;
  }
  // The date serves as the new line in notes, as the message and as both commit dates, so each
  // call has something to commit. CHANGELOG.md must have been written before, or git add fails and
  // with it the whole chain. The identity is given by -c, so no git configuration is needed.
  Output commit(const std::string& date) const {
    return capture("cd " + shellQuoted(repo.Path()) + " && echo " + date +
                   " >> notes && git add notes CHANGELOG.md && " + "GIT_COMMITTER_DATE='" + date +
                   "' GIT_AUTHOR_DATE='" + date + "' git -c user.name=t -c user.email=t@example.org commit -qm " +
                   shellQuoted(date));
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // generator runs. An earlier changelog is replaced.
  void writeChangelog(const std::string& text) const { std::ofstream(repo.Path() / "CHANGELOG.md") << text; }

  // A plain directory until a test runs git init in it.
  TempDir repo{"kesu-repo-"};
  TempDir out{"kesu-package-files-"};
};

TEST_F(PackageVersion, EachCommitUpgradesTheLast) {
  if (!have("git") || !have("dpkg")) GTEST_SKIP() << "needs git and dpkg";
  writeChangelog("# Changelog\n\nIntro.\n\n## 1.2.3 (2026-12-15)\n\n- First item,\n  continued.\n- Second.\n");
  // There is no repository yet, so this covers the version of a source tree outside a checkout.
  Output plain = generate(repo.Path());
  ASSERT_EQ(plain.status, 0) << plain.text;
  EXPECT_EQ(plain.text, "1.2.3");
  // The title and the introduction are dropped, each "- " item becomes "  * " with its
  // continuation indented by four, and the release date becomes midnight UTC in the signature
  // line.
  EXPECT_EQ(capture("zcat " + shellQuoted(out.Path() / "changelog.gz")).text,
            "kesu (1.2.3) unstable; urgency=medium\n\n  * First item,\n    continued.\n  * Second.\n\n"
            " -- A Maintainer <a@example.org>  Tue, 15 Dec 2026 00:00:00 +0000\n");

  ASSERT_EQ(capture("git init -q " + shellQuoted(repo.Path())).status, 0);
  std::vector<std::string> versions;
  // One second apart, then the last second of the day and the first of the next year. The hashes
  // follow no order, so the date and time in front of them must decide.
  for (const char* date :
       {"2026-12-31T09:00:00Z", "2026-12-31T09:00:01Z", "2026-12-31T23:59:59Z", "2027-01-01T00:00:00Z"}) {
    ASSERT_EQ(commit(date).status, 0);
    Output built = generate(repo.Path());
    ASSERT_EQ(built.status, 0) << built.text;
    versions.push_back(built.text);
  }
  EXPECT_TRUE(versions[0].starts_with("1.2.3+git20261231.090000.")) << versions[0];
  EXPECT_TRUE(versions[3].starts_with("1.2.3+git20270101.000000.")) << versions[3];
  // The commit build must also sort above the plain release it follows. dpkg exits with 0 when the
  // relation holds.
  EXPECT_EQ(capture("dpkg --compare-versions " + versions[0] + " gt 1.2.3").status, 0) << versions[0];
  for (size_t i = 1; i < versions.size(); ++i) {
    EXPECT_EQ(capture("dpkg --compare-versions " + versions[i] + " gt " + versions[i - 1]).status, 0)
        << versions[i] << " after " << versions[i - 1];
  }
  // Each generate call writes to the same directory, so this is the changelog of the last commit.
  const std::string changelog = capture("zcat " + shellQuoted(out.Path() / "changelog.gz")).text;
  EXPECT_EQ(firstLine(changelog), "kesu (" + versions[3] + ") unstable; urgency=medium");
  // The commit's entry, signed with the commit date, stands directly above the release's. The
  // closing bracket after 1.2.3 makes sure that it is the release and not another +git version.
  EXPECT_NE(changelog.find(" -- A Maintainer <a@example.org>  Fri, 01 Jan 2027 00:00:00 +0000\n\nkesu (1.2.3)"),
            std::string::npos)
      << changelog;
}

// Covers text that is not an item, a file without any release, and a date of the right shape with
// month 13 and day 45. No repository is involved, so git is not needed.
TEST_F(PackageVersion, AChangelogItCannotReadFailsTheBuild) {
  const std::pair<std::string, std::string> cases[] = {
      {"## 1.2.3 (2026-12-15)\n\nA paragraph.\n", "a release holds \"- \" items only"},
      {"# Changelog\n\nNothing released.\n", "no \"## VERSION (YYYY-MM-DD)\" release"},
      {"## 1.2.3 (2026-13-45)\n\n- Item.\n", "not a date"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    writeChangelog(text);
    Output run = generate(repo.Path());
    EXPECT_NE(run.status, 0);
    // The message is matched as well, so that a failure for some other reason does not pass.
    EXPECT_NE(run.text.find(error), std::string::npos) << run.text;
  }
}

}  // namespace
}  // namespace kesu::test
