// Content digests of image files: "sha256:" and the SHA-256 of the exact
// bytes as 64 lower-case hexadecimal digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesu::image {

inline constexpr std::string_view kDigestPrefix = "sha256:";

std::string Sha256Hex(std::string_view bytes);
// As Sha256Hex for the first `size` bytes of the file open as `fd`, read
// through the descriptor (not through a mapping of it); nothing when the
// file cannot be read or is shorter.
std::optional<std::string> Sha256HexOfFile(int fd, size_t size);
inline std::string DigestText(std::string_view bytes) { return std::string(kDigestPrefix) + Sha256Hex(bytes); }

}  // namespace kesu::image
