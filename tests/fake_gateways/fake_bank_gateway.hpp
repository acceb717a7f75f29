#pragma once
// The Bank Muamalat gateway on loopback: HTTPS with a certificate of its own
// (the one the proxy must pin), every request's x-signature checked by
// Python's hmac over method, target, x-timestamp, x-nonce and body under the
// 64-character key, and a chosen status and body as the answer.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fake_tls_server.hpp"

namespace vontrel::testing {

struct BankGatewayCall {
  FakeRequest request;
  // The HMAC that Python computed over what arrived.
  std::string expected_signature;
  bool signature_valid = false;
};

class FakeBankGateway {
 public:
  explicit FakeBankGateway(std::string hmac_key);

  // The answer to every following request.
  void answer(unsigned status, std::string content_type, std::string body, bool hang = false);
  // The certificate to pin (PEM).
  std::string certificate() const;
  std::uint16_t port() const;
  std::vector<BankGatewayCall> calls() const;

 private:
  FakeReply handle(const FakeRequest& request);

  std::string key_;
  mutable std::mutex mutex_;
  FakeReply reply_;
  std::vector<BankGatewayCall> calls_;
  FakeTlsServer server_;
};

}  // namespace vontrel::testing
