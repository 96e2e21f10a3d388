// Content digests of image files: "sha256:" and the SHA-256 of the exact
// bytes as 64 lower-case hexadecimal digits.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::image {

inline constexpr std::string_view kDigestPrefix = "sha256:";

// A SHA-256 of bytes given piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of all bytes given so far, as hexadecimal digits; once.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string Sha256Hex(std::string_view bytes);
// As Sha256Hex for the pieces' bytes, one after the other.
std::string Sha256Hex(const std::vector<std::string_view>& pieces);
inline std::string DigestText(std::string_view bytes) { return std::string(kDigestPrefix) + Sha256Hex(bytes); }

}  // namespace kesu::image
