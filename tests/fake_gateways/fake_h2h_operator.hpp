#pragma once
// The H2H DuitNow operator on loopback over TLS (a test CA): each envelope's
// signature is checked with `openssl dgst -sha256 -verify` against the
// counter's public key, over base64url(parameter) "." base64url(signing
// text), the signing text rebuilt here from "msg".
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fake_tls_server.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::testing {

struct H2hOperatorCall {
  FakeRequest request;
  std::string signing_text;  // rebuilt from "msg"; empty when it could not be
  bool signature_valid = false;
};

class FakeH2hOperator {
 public:
  // `public_key_pem`: the key that must have signed.
  explicit FakeH2hOperator(std::string public_key_pem);

  void answer(unsigned status, std::string content_type, std::string body, bool hang = false);
  // "https://localhost:<port>/oglws/json"
  std::string url() const;
  const std::string& ca_file() const;
  std::uint16_t port() const;
  std::vector<H2hOperatorCall> calls() const;

 private:
  FakeReply handle(const FakeRequest& request);

  TempFolder work_{"vontrel-fake-h2h"};
  std::string public_key_path_;
  mutable std::mutex mutex_;
  FakeReply reply_;
  std::vector<H2hOperatorCall> calls_;
  unsigned checks_ = 0;
  FakeTlsServer server_;
};

}  // namespace vontrel::testing
