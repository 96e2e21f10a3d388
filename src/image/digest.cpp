#include "image/digest.hpp"

// The direct SHA-256 routines rather than the EVP interface: EVP fetches the
// digest through OpenSSL's provider machinery, which reads the OpenSSL
// configuration file on first use and links every algorithm of the default
// provider into the program. The direct routines are marked deprecated in
// OpenSSL 3 but remain part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kesu::image {

namespace {

std::string hexOf(const unsigned char (&hash)[SHA256_DIGEST_LENGTH]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char byte : hash) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0f]);
  }
  return text;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, bytes.data(), bytes.size());
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256_Final(hash, &ctx);
  return hexOf(hash);
}

std::optional<std::string> Sha256HexOfFile(int fd, size_t size) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::vector<char> buffer(1 << 16);
  for (size_t at = 0; at < size;) {
    const ssize_t n = ::pread(fd, buffer.data(), std::min(buffer.size(), size - at), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    SHA256_Update(&ctx, buffer.data(), static_cast<size_t>(n));
    at += static_cast<size_t>(n);
  }
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256_Final(hash, &ctx);
  return hexOf(hash);
}

}  // namespace kesu::image
