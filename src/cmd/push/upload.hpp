// The image upload: the archive sent to the hub's registry as a multipart form
// with the image name and tag in the query.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace kesu::cmd::push {

inline constexpr const char* kUploadPath = "/api/registries/repositories/images";

using UploadProgress = std::function<void(uint64_t sent, uint64_t total)>;

// POSTs the archive (streamed from disk, form field "file", the archive path
// as file name) with only the Authorization and multipart Content-Type
// headers. Success on status 200 or 201; otherwise the reason: the file
// error, the transport error, or "upload refused: " and the status line.
std::expected<void, std::string> uploadFile(const std::string& archivePath, const std::string& imageName,
                                            const std::string& tag, const UploadProgress& progress = nullptr);

}  // namespace kesu::cmd::push
