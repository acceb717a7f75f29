#pragma once
// A throw-away certificate authority and one server certificate for
// "localhost", 127.0.0.1 and any further host names, made fresh by each test
// process.
#include <string>
#include <vector>

namespace vontrel::testing {

struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// Throws std::runtime_error when OpenSSL fails.
TestCertificates test_certificates_make(const std::vector<std::string>& host_names = {});

}  // namespace vontrel::testing
