#pragma once
// The mall reporting services on loopback for tests, over the fake TLS
// server and its test CA: every Tangent 360 service (Ombak KLCC, staging,
// Pavilion, Sutera Mall, the IOI and the Sunway malls) and the One Utama
// receipts service, each under its own host name. The names end in
// ".localhost", which the client resolves to loopback, so a test's base
// URLs keep one name per service and the fake sees which one was called.
//
// Every request is checked against the wire format: the token request's
// content type, form fields and their order; the bearer token and JSON body
// of SalesHourly; the method, content type and Authorization of
// SendReceipts. A request that strays is refused as the service would and
// noted in problems().
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_tls_server.hpp"

namespace vontrel::testing {

inline constexpr const char* tangent_ombak_klcc_host = "ombak.tangent.localhost";
inline constexpr const char* tangent_staging_host = "staging.tangent.localhost";
inline constexpr const char* tangent_pavilion_host = "pavilion.tangent.localhost";
inline constexpr const char* tangent_sutera_host = "sutera.tangent.localhost";
inline constexpr const char* tangent_ioi_host = "ioi.tangent.localhost";
inline constexpr const char* tangent_sunway_host = "sunway.tangent.localhost";
inline constexpr const char* one_utama_host = "receipts.oneutama.localhost";
// The staging service lives below this path on its host.
inline constexpr const char* tangent_staging_path = "/posmy";

// One request as the fake saw it.
struct MallCall {
  std::string host;  // the Host header without its port
  std::string method;
  std::string path;
  std::string content_type;
  std::string authorization;
  std::string body;
};

class FakeMallServices {
 public:
  FakeMallServices();

  // "https://{host}:{port}", and for the staging host its path too.
  std::string base_url(const char* host) const;
  const std::string& ca_file() const;

  // The login the Tangent token endpoints accept; others get 400
  // {"error":"invalid_grant"}.
  void tangent_login(std::string username, std::string password);
  const std::string& issued_token() const { return token_; }
  // Answers every well-formed token request with this instead (none: as
  // usual again).
  void token_reply(std::optional<FakeReply> reply);
  // Answers every well-formed, authorised SalesHourly request with this
  // instead of 200 {"status":"OK"}.
  void sales_hourly_reply(std::optional<FakeReply> reply);

  // The Authorization value SendReceipts accepts; others get 401.
  void one_utama_authorization(std::string value);
  // The answers of the next well-formed receipts, in order; once used up,
  // each receipt gets 200 "Receipt accepted".
  void receipt_replies(std::vector<FakeReply> replies);

  std::vector<MallCall> calls() const;
  // How requests strayed from the wire format; empty when none did.
  std::vector<std::string> problems() const;

 private:
  FakeReply answer(const FakeRequest& request);
  FakeReply token_answer(const FakeRequest& request);
  FakeReply sales_hourly_answer(const MallCall& call);
  FakeReply receipt_answer(const MallCall& call);
  FakeReply refuse(std::string problem, unsigned status, std::string body);

  mutable std::mutex mutex_;
  std::string username_;
  std::string password_;
  std::string token_;
  std::optional<FakeReply> token_reply_;
  std::optional<FakeReply> sales_hourly_reply_;
  std::string one_utama_authorization_;
  std::deque<FakeReply> receipt_replies_;
  std::vector<MallCall> calls_;
  std::vector<std::string> problems_;
  FakeTlsServer server_;  // last: stops before the state above goes
};

}  // namespace vontrel::testing
