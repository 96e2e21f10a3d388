// Certificates are made with the OpenSSL C API so no external tool is
// needed. Keys are P-256 (fast to generate, accepted by OpenSSL, libcurl and
// Go's TLS stack alike). Both certificates are valid from an hour ago to a
// day from now, so clock skew between test and peer does not matter.

#include "support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace kesu::test {
namespace {

// One stateless deleter serves the three pointer types; overload resolution picks the matching
// OpenSSL free function.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using CertPtr = std::unique_ptr<X509, Deleter>;
using BioPtr = std::unique_ptr<BIO, Deleter>;

// OpenSSL reports failure through return values, and what counts as success differs by function,
// so each caller states its own condition and gets an exception if it does not hold.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr newKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(key != nullptr, "key generation");
  return key;
}

// The context tells OpenSSL where derived values come from: the subject key identifier is hashed
// from the key in `cert`, and the authority key identifier is taken from `issuer`.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "certificate extension");
  // Position -1 appends. The certificate receives its own copy, so the extension is freed here
  // whether or not adding it worked.
  int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  require(added == 1, "adding an extension");
}

// A certificate for `key` named `commonName`; self-signed when issuer is null.
CertPtr newCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                const char* altNames = "IP:127.0.0.1,DNS:localhost") {
  CertPtr cert(X509_new());
  require(cert != nullptr, "X509_new");
  // The encoded version counts from zero, so 2 means X.509 v3, the version that allows extensions.
  require(X509_set_version(cert.get(), 2) == 1, "version");

  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit turns a first byte of 0xFF into 0x7F, so the number stays below 2^127 and
  // fits in 16 bytes without a leading zero.
  serial[0] &= 0x7f;  // keep it positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  require(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(bn);

  require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "validity");
  // Must come before the extensions, because the "hash" key identifier is computed from this key.
  require(X509_set_pubkey(cert.get(), key) == 1, "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kesu tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject name has to be complete before it
  // is copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  require(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");

  // The CA needs this identifier too: "keyid:always" on a server certificate copies it from the
  // issuer and fails if it is absent.
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    // Verifiers accept this certificate as the signer of others only with CA:TRUE and, as key
    // usage is present, keyCertSign.
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the address or host name they asked for against these entries, so altNames
    // rather than commonName decides which peers the certificate fits.
    addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's length, hence the test for a positive value rather than 1. Issuer and
  // issuerKey must be given together, or the name and the signature would disagree.
  require(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The data belong to the BIO and have no terminating zero, so they are copied by length before
  // the caller frees it.
  return std::string(data, static_cast<size_t>(size));
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM encoding");
  return bioText(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase arguments leave the key unencrypted, so a server can load it
  // without a prompt.
  require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM encoding");
  return bioText(bio.get());
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  require(static_cast<bool>(out), "writing a PEM file");
}

}  // namespace

const TestCa& TestCa::Get() {
  // Initialisation of a local static is thread-safe. If the constructor throws, the instance stays
  // unmade and the next call tries again.
  static const TestCa instance;
  return instance;
}

// The CA comes first because it signs both server certificates. Its private key is never stored
// and is freed when the constructor returns, so further certificates have to be made in here.
TestCa::TestCa() {
  KeyPtr caKey = newKey();
  CertPtr caCert = newCert(caKey.get(), "kesu test CA", nullptr, nullptr);
  KeyPtr serverKey = newKey();
  CertPtr serverCert = newCert(serverKey.get(), "localhost", caCert.get(), caKey.get());
  // Same issuer and key as serverCert, so one key file serves both and the host name is the
  // difference a client can object to.
  CertPtr otherCert = newCert(serverKey.get(), "other.example", caCert.get(), caKey.get(), "DNS:other.example");

  caPem_ = certPem(caCert.get());
  certPem_ = certPem(serverCert.get());
  keyPem_ = keyPem(serverKey.get());

  caFile_ = dir_.Path() / "ca.pem";
  certFile_ = dir_.Path() / "server.pem";
  keyFile_ = dir_.Path() / "server-key.pem";
  otherCertFile_ = dir_.Path() / "other.pem";
  writeFile(caFile_, caPem_);
  writeFile(certFile_, certPem_);
  writeFile(keyFile_, keyPem_);
  writeFile(otherCertFile_, certPem(otherCert.get()));
}

}  // namespace kesu::test
