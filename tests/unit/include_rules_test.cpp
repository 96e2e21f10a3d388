// The layering of ARCHITECTURE.md, checked on every #include of src/: each
// folder includes only the folders below it (util, which includes nothing of
// ours, is below everything), nothing but the I/O object's own file and
// main.cpp reaches the process's standard streams, and nothing but the I/O
// object and the network folder asks about the process's descriptors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kesu {
namespace {

namespace fs = std::filesystem;

// Folder -> the folders of ours it may include (itself always).
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"util", {}},
    {"model", {}},
    {"wasmoci", {}},
    {"config", {}},
    {"net", {}},
    {"hub", {"config", "model", "net"}},
    {"auth", {"config", "hub"}},
    {"image", {"model", "wasmoci"}},
    {"cache", {"config", "hub", "model", "net"}},
    {"cli", {"hub", "net"}},  // the answer tables read hub answers
    {"cmd", {"cli", "auth", "cache", "config", "hub", "image", "model", "net", "wasmoci"}},
};

// The only files that may name the standard streams.
const std::set<std::string> kStreamOwners = {"cli/io.hpp", "cli/io.cpp", "main.cpp"};

// Whether a descriptor is a terminal is the I/O object's to say (the network
// folder writes its trace and load failures to descriptor 2 itself).
bool mayNameDescriptors(const std::string& path) { return path == "cli/io.cpp" || path.starts_with("net/"); }

struct Source {
  std::string path;  // relative to src/
  std::string folder;
  std::vector<std::string> lines;
};

std::vector<Source> sources() {
  const fs::path root = fs::path(KESU_SOURCE_DIR) / "src";
  std::vector<Source> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    Source source;
    source.path = fs::relative(entry.path(), root).generic_string();
    const size_t slash = source.path.find('/');
    source.folder = slash == std::string::npos ? "" : source.path.substr(0, slash);
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) source.lines.push_back(line);
    found.push_back(std::move(source));
  }
  return found;
}

TEST(IncludeRules, FoldersIncludeOnlyTheLayersBelow) {
  const std::regex ours(R"re(^\s*#\s*include\s+"(([a-z_]+)/[^"]+)")re");
  size_t checked = 0;
  for (const Source& source : sources()) {
    if (source.folder.empty()) continue;  // main.cpp sits on top of everything
    ASSERT_TRUE(kMayInclude.contains(source.folder)) << "a folder without a rule: " << source.path;
    const auto& allowed = kMayInclude.at(source.folder);
    for (const std::string& line : source.lines) {
      std::smatch include;
      if (!std::regex_search(line, include, ours)) continue;
      ++checked;
      const std::string target = include[2];
      const bool below = target == "util" && source.folder != "util";
      EXPECT_TRUE(target == source.folder || below || allowed.contains(target))
          << source.path << " includes " << target << ": " << line;
    }
  }
  EXPECT_GT(checked, 100u);  // the sources were found and read
}

// The module's own headers are its insides: the program reaches the module
// through the declarations in net/ and the loader alone, so nothing of the
// program (the loader included) compiles the module's code.
TEST(IncludeRules, OnlyTheModuleIncludesItsOwnHeaders) {
  const std::regex moduleHeader(R"re(^\s*#\s*include\s+"net/module/)re");
  size_t checked = 0;
  for (const Source& source : sources()) {
    if (source.path.starts_with("net/module/")) {
      ++checked;
      continue;
    }
    for (const std::string& line : source.lines) {
      EXPECT_FALSE(std::regex_search(line, moduleHeader)) << source.path << ": " << line;
    }
  }
  EXPECT_GT(checked, 5u);  // the module's sources were found
}

TEST(IncludeRules, OnlyTheIoObjectReachesTheStandardStreams) {
  const std::regex iostream(R"re(^\s*#\s*include\s+<iostream>)re");
  const std::regex streams(R"(std::(cout|cerr|clog|cin)\b|\b(printf|puts)\s*\()");
  for (const Source& source : sources()) {
    if (kStreamOwners.contains(source.path)) continue;
    for (const std::string& line : source.lines) {
      EXPECT_FALSE(std::regex_search(line, iostream)) << source.path << ": " << line;
      const std::string code = line.substr(0, line.find("//"));
      EXPECT_FALSE(std::regex_search(code, streams)) << source.path << ": " << line;
    }
  }
}

TEST(IncludeRules, OnlyTheIoObjectAndTheNetworkFolderNameDescriptors) {
  const std::regex descriptors(R"(\bisatty\s*\(|\bSTD(IN|OUT|ERR)_FILENO\b)");
  size_t named = 0;
  for (const Source& source : sources()) {
    for (const std::string& line : source.lines) {
      const std::string code = line.substr(0, line.find("//"));
      if (!std::regex_search(code, descriptors)) continue;
      ++named;
      EXPECT_TRUE(mayNameDescriptors(source.path)) << source.path << ": " << line;
    }
  }
  EXPECT_GT(named, 0u);  // cli/io.cpp asks, so the pattern matches what it should
}

}  // namespace
}  // namespace kesu
