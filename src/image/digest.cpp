#include "image/digest.hpp"

// The direct SHA-256 routines rather than the EVP interface: EVP fetches the
// digest through OpenSSL's provider machinery, which reads the OpenSSL
// configuration file on first use and links every algorithm of the default
// provider into the program. The direct routines are marked deprecated in
// OpenSSL 3 but remain part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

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

struct Sha256::State {
  SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { SHA256_Init(&state_->context); }

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) { SHA256_Update(&state_->context, bytes.data(), bytes.size()); }

std::string Sha256::Hex() {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256_Final(hash, &state_->context);
  return hexOf(hash);
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Hex();
}

std::string Sha256Hex(const std::vector<std::string_view>& pieces) {
  Sha256 hash;
  for (std::string_view piece : pieces) hash.Update(piece);
  return hash.Hex();
}

}  // namespace kesu::image
