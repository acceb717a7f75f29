#pragma once
// MyInvois on loopback for tests: the access token endpoint and the three
// taxpayer GETs, over the fake TLS server and its test CA. Both API hosts
// below are names on its certificate, so a client keeps "https://{host}" as
// its base and reaches the fake through connect_to(). Every request is
// checked against the wire format: the token request's form fields and
// their order, the Bearer and Accept headers, the paths and the query. A
// request that strays is refused as MyInvois would and noted in problems().
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_tls_server.hpp"

namespace vontrel::testing {

inline constexpr const char* myinvois_production_host = "api.myinvois.test";
inline constexpr const char* myinvois_sandbox_host = "preprod-api.myinvois.test";

// One request as the fake saw it.
struct MyInvoisCall {
  std::string host;  // the Host header
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::string authorization;
  std::string accept;
  std::string body;
};

class FakeMyInvois {
 public:
  FakeMyInvois();

  // The credentials the token endpoint accepts (compared as decoded from the
  // form); any others are refused with 400 {"error":"invalid_client"}.
  void accept_credentials(std::string client_id, std::string client_secret);
  // The access token it issues for accepted credentials.
  const std::string& issued_token() const { return token_; }
  // Answers every well-formed token request with this instead (none: as
  // usual again).
  void token_reply(std::optional<FakeReply> reply);
  // Answers every well-formed, authorised taxpayer GET with this instead of
  // the usual success of its endpoint (none: as usual again).
  void taxpayer_reply(std::optional<FakeReply> reply);

  const std::string& ca_file() const;
  // Both API hosts on port 443, mapped to the fake's loopback port.
  std::vector<std::string> connect_to() const;

  std::vector<MyInvoisCall> calls() const;
  std::size_t token_requests() const;
  // How requests strayed from the wire format; empty when none did.
  std::vector<std::string> problems() const;

 private:
  FakeReply answer(const FakeRequest& request);
  FakeReply token_answer(const FakeRequest& request);
  FakeReply taxpayer_answer(const MyInvoisCall& call);
  FakeReply refuse(std::string problem, unsigned status, std::string body);

  mutable std::mutex mutex_;
  std::string client_id_;
  std::string client_secret_;
  std::string token_;
  std::optional<FakeReply> token_reply_;
  std::optional<FakeReply> taxpayer_reply_;
  std::vector<MyInvoisCall> calls_;
  std::vector<std::string> problems_;
  std::size_t token_requests_ = 0;
  FakeTlsServer server_;  // last: stops before the state above goes
};

}  // namespace vontrel::testing
