// Replacing an image directory: the new image is written to a hidden sibling
// "<store>/.<name>.staging" (image names cannot begin with a dot, so no image
// is ever called that). When it is complete, the old directory is renamed to
// "<store>/.<name>.previous", the staging directory is renamed to the image's
// name and the old one is removed. Both renames stay inside the image store,
// so they are atomic; at no point does a half-written image carry the name.
#include "image/image_store.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/file_io.hpp"

namespace kesu::image {

namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::expected<void, std::string> removeTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return std::unexpected("unlinkat " + path + ": " + lowerFirst(error.message()));
  return {};
}

std::expected<void, std::string> renamePath(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected("rename " + from + " " + to + ": " + lowerFirst(std::strerror(errno)));
  }
  return {};
}

std::string sibling(const std::string& imageDir, const char* suffix) {
  const std::filesystem::path dir(imageDir);
  return (dir.parent_path() / ("." + dir.filename().string() + suffix)).string();
}

}  // namespace

std::expected<std::string, std::string> ImageStoreDirectory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::unexpected(std::string("$HOME is not defined"));
  return (std::filesystem::path(home) / ".kesu").string();
}

std::expected<StagedImage, std::string> StagedImage::Begin(const std::string& imageDir) {
  StagedImage staged(imageDir, sibling(imageDir, ".staging"), sibling(imageDir, ".previous"));
  if (auto cleared = removeTree(staged.staging_); !cleared) {
    return std::unexpected("error removing directory: " + cleared.error());
  }
  if (auto made = util::MakeDirectories(staged.staging_); !made) {
    return std::unexpected("error creating container directory: " + made.error());
  }
  return staged;
}

StagedImage::StagedImage(StagedImage&& other) noexcept
    : imageDir_(std::move(other.imageDir_)),
      staging_(std::move(other.staging_)),
      previous_(std::move(other.previous_)),
      done_(other.done_) {
  other.done_ = true;
}

StagedImage::~StagedImage() {
  if (!done_) (void)removeTree(staging_);
}

std::expected<void, std::string> StagedImage::Commit() {
  std::error_code lookup;
  const bool replacing =
      std::filesystem::symlink_status(imageDir_, lookup).type() != std::filesystem::file_type::not_found;
  if (replacing) {
    auto moved = removeTree(previous_);
    if (moved) moved = renamePath(imageDir_, previous_);
    if (!moved) return std::unexpected("error removing directory: " + moved.error());
  }
  if (auto placed = renamePath(staging_, imageDir_); !placed) {
    if (replacing) (void)renamePath(previous_, imageDir_);
    return std::unexpected("error creating container directory: " + placed.error());
  }
  done_ = true;
  if (!replacing) return {};
  if (auto removed = removeTree(previous_); !removed) {
    return std::unexpected("error removing directory: " + removed.error());
  }
  return {};
}

}  // namespace kesu::image
