// A fresh directory under the system's temporary directory, removed with
// everything in it when the owner goes away.
#pragma once

#include <filesystem>
#include <string>

namespace kesu::test {

class TempDir {
 public:
  // `prefix` starts the directory's name ("kesu-home-" gives kesu-home-Ab12Cd).
  explicit TempDir(const std::string& prefix = "kesu-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kesu::test
