#pragma once
// The center server on loopback for tests, over the fake TLS server and its
// test CA. It serves the session exchange: POST /api/counter/session with the
// counter's identity and pairing key as headers and {"databaseMode":"6",
// "companyName":...} as the body, answered with {"token":...}. Every request
// is checked against that wire format; one that strays is refused and noted
// in problems(). A pairing key other than the accepted one is refused with
// 401, as the center refuses an unpaired counter.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_tls_server.hpp"

namespace vontrel::testing {

// One session request as the fake saw it.
struct RoraruSessionCall {
  std::string product_id;
  std::string counter_id;
  std::string pairing_key;
  std::string database_mode_header;  // x-vontrel-db-in
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // all, as sent
};

class FakeRoraru {
 public:
  FakeRoraru();

  // The pairing key the session endpoint accepts.
  void accept_pairing_key(std::string pairing_key);
  // The session token it issues to an accepted counter.
  const std::string& issued_token() const { return token_; }
  // Answers every well-formed session request with this instead (none: as
  // usual again).
  void session_reply(std::optional<FakeReply> reply);

  // "https://localhost:<port>".
  std::string base_url() const { return server_.base_url(); }
  const std::string& ca_file() const { return server_.ca_file(); }

  std::vector<RoraruSessionCall> session_calls() const;
  // How requests strayed from the wire format; empty when none did.
  std::vector<std::string> problems() const;

 private:
  FakeReply answer(const FakeRequest& request);
  FakeReply session_answer(const FakeRequest& request);
  FakeReply refuse(std::string problem, unsigned status);

  mutable std::mutex mutex_;
  std::string pairing_key_;
  std::string token_;
  std::optional<FakeReply> session_reply_;
  std::vector<RoraruSessionCall> session_calls_;
  std::vector<std::string> problems_;
  FakeTlsServer server_;  // last: stops before the state above goes
};

}  // namespace vontrel::testing
