// The image store (~/.kesu) and the swap that replaces an image directory only
// once its new content is complete, so a failed build keeps the previous image.
#pragma once

#include <expected>
#include <string>

namespace kesu::image {

// The home directory (from HOME) joined with ".kesu".
std::expected<std::string, std::string> ImageStoreDirectory();

// A new image directory being written next to the one it will replace:
// "<store>/.<name>.staging". Removed on destruction unless committed.
class StagedImage {
 public:
  // Clears any leftover from an interrupted build and creates the staging
  // directory. Errors are complete messages ("error creating container directory: ...").
  static std::expected<StagedImage, std::string> Begin(const std::string& imageDir);
  StagedImage(StagedImage&& other) noexcept;
  StagedImage& operator=(StagedImage&&) = delete;
  ~StagedImage();

  const std::string& Path() const { return staging_; }

  // Puts the staged directory in place of the image directory. On failure
  // the previous image directory, if any, is left (or put back) in place.
  // Errors are complete messages, as for Begin.
  std::expected<void, std::string> Commit();

 private:
  StagedImage(std::string imageDir, std::string staging, std::string previous)
      : imageDir_(std::move(imageDir)), staging_(std::move(staging)), previous_(std::move(previous)) {}
  std::string imageDir_;
  std::string staging_;
  std::string previous_;  // where the replaced directory waits until it is removed
  bool done_ = false;
};

}  // namespace kesu::image
