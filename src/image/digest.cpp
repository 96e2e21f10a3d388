#include "image/digest.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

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
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hash);
  return hexOf(hash);
}

std::string Sha256Hex(std::string_view bytes, size_t step, const std::function<void(std::string_view part)>& done) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Sha256Hex(bytes);
  for (size_t at = 0; at < bytes.size(); at += step) {
    const std::string_view part = bytes.substr(at, step);
    EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    if (done) done(part);
  }
  unsigned char hash[SHA256_DIGEST_LENGTH];
  EVP_DigestFinal_ex(ctx.get(), hash, nullptr);
  return hexOf(hash);
}

}  // namespace kesu::image
