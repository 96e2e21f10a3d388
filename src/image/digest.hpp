// Content digests of image files: "sha256:" and the SHA-256 of the exact
// bytes as 64 lower-case hexadecimal digits.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kesu::image {

inline constexpr std::string_view kDigestPrefix = "sha256:";

std::string Sha256Hex(std::string_view bytes);
// As Sha256Hex, telling `done` of each part (of about `step` bytes) once hashed.
std::string Sha256Hex(std::string_view bytes, size_t step, const std::function<void(std::string_view part)>& done);
inline std::string DigestText(std::string_view bytes) { return std::string(kDigestPrefix) + Sha256Hex(bytes); }

}  // namespace kesu::image
