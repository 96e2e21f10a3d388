// A throw-away certificate authority for the tests: one CA and one server
// certificate (IP 127.0.0.1 and DNS localhost) signed by it, made once per
// test process, plus a certificate for another host name only (same key), for
// peers whose name must not match. The PEM files live in a temporary
// directory removed at exit.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace kesu::test {

class TestCa {
 public:
  // The process-wide instance, generated on first use. Throws
  // std::runtime_error (a failed test) if generation fails.
  static const TestCa& Get();

  // The CA certificate: hand it to the program as SSL_CERT_FILE.
  const std::filesystem::path& CaFile() const { return caFile_; }
  // The server certificate and its private key (unencrypted PKCS#8), for the
  // fake hub and for TLS peers such as a nats-server.
  const std::filesystem::path& ServerCertFile() const { return certFile_; }
  const std::filesystem::path& ServerKeyFile() const { return keyFile_; }
  // Names only "other.example": a client asking for 127.0.0.1 must refuse it.
  const std::filesystem::path& OtherNameCertFile() const { return otherCertFile_; }

  const std::string& CaPem() const { return caPem_; }
  const std::string& ServerCertPem() const { return certPem_; }
  const std::string& ServerKeyPem() const { return keyPem_; }

  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

 private:
  TestCa();

  TempDir dir_{"kesu-ca-"};
  std::filesystem::path caFile_, certFile_, keyFile_, otherCertFile_;
  std::string caPem_, certPem_, keyPem_;
};

}  // namespace kesu::test
