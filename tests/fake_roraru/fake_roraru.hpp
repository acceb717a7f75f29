#pragma once
// The center server on loopback for tests, over TLS with a test CA made at
// start. On one port it serves what the agent speaks to the center:
// - POST /api/counter/session with the counter's identity and pairing key as
//   headers and {"databaseMode":"6","companyName":...}, answered with a
//   fresh {"token":...} each time (a pairing key other than the accepted one
//   gets 401, as the center refuses an unpaired counter);
// - the WebSocket /counter-ws, whose first message must be exactly
//   {"type":"auth","token":<the latest token>}; the test sends texts, binary
//   messages, Pings and Closes to the counter and sees what comes back;
// - POST /vontrel_pending_downsync ({} under a Bearer token) answered with
//   the reply the test sets, and /vontrel_ack_downsync with its five members;
// - POST /api/counter/upload with {dataset, requestId, tables}; and, with
//   no x-vontrel-db-in, the posting operations {"dataset":
//   "posting_operation","action":"fetch","requestId"} (the command the test
//   set for that ID as {"command":...}, else 404) and {...,"action":
//   "complete","requestId","reply":{"ok":true,"result"}|{"ok":false,
//   "error"}} (answered with the statuses the test set, then 200).
// Every request is checked against that wire format; one that strays is
// refused and noted in problems().
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// What happened on a WebSocket, in order. Kinds: "open", "text", "binary",
// "pong", "ping", "close" (payload: "no code" or the code and reason), "end".
struct RoraruSocketEvent {
  int connection = 0;  // 1 for the first socket of this fake
  std::string kind;
  std::string payload;
  bool operator==(const RoraruSocketEvent&) const = default;
};

// A request to one of the bearer endpoints.
struct RoraruBearerCall {
  std::string target;
  std::string token;                 // after "Bearer "
  std::string database_mode_header;  // x-vontrel-db-in
  std::string body;
};

// One posting completion as the fake received it.
struct RoraruPostingReply {
  std::string request_id;
  std::string reply;  // compact JSON
};

class FakeRoraru {
 public:
  FakeRoraru();
  ~FakeRoraru();
  FakeRoraru(const FakeRoraru&) = delete;
  FakeRoraru& operator=(const FakeRoraru&) = delete;

  // The pairing key the session endpoint accepts.
  void accept_pairing_key(std::string pairing_key);
  // The latest session token issued to an accepted counter ("" before any).
  std::string issued_token() const;
  std::vector<std::string> issued_tokens() const;
  // Answers every well-formed session request with this instead (none: as
  // usual again).
  void session_reply(std::optional<FakeReply> reply);

  // Sends to the counter on the latest open socket: kind "text", "binary",
  // "ping" (payload as the Ping's data) or "close" (a Close without code).
  void send_to_counter(std::string kind, std::string payload = {});
  // Answers a good "auth" message with a Close at once.
  void close_after_auth(bool on);
  // Accepts WebSocket upgrade requests and never answers them.
  void stall_websockets(bool on);

  // The reply to /vontrel_pending_downsync (the default: OK, no data sets)
  // and to /vontrel_ack_downsync (the default: 200 {}).
  void pending_downsync_reply(FakeReply reply);
  void ack_reply(std::optional<FakeReply> reply);

  // The command (JSON text) that a fetch of this request ID answers.
  void posting_command(std::string request_id, std::string command_json);
  // The statuses of the next completions, in turn.
  void completion_statuses(std::vector<unsigned> statuses);
  std::vector<RoraruPostingReply> posting_replies() const;

  // "https://localhost:<port>".
  std::string base_url() const;
  const std::string& ca_file() const;

  std::vector<RoraruSessionCall> session_calls() const;
  std::vector<RoraruSocketEvent> socket_events() const;
  std::vector<RoraruBearerCall> bearer_calls(const std::string& target) const;
  // How requests strayed from the wire format; empty when none did.
  std::vector<std::string> problems() const;

  // Polls the condition until it holds or the time is up; its last value.
  static bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

  struct Server;

 private:
  FakeReply answer(const FakeRequest& request);
  FakeReply session_answer(const FakeRequest& request);
  FakeReply bearer_answer(const FakeRequest& request);
  FakeReply refuse(std::string problem, unsigned status);
  FakeReply posting_answer(const std::string& label, const nlohmann::ordered_json& body);
  void socket_event(int connection, std::string kind, std::string payload);
  // The answer to a text message: true when the socket is to be closed.
  bool socket_text(int connection, const std::string& text);

  mutable std::mutex mutex_;
  std::string pairing_key_;
  std::vector<std::string> tokens_;
  std::optional<FakeReply> session_reply_;
  FakeReply pending_reply_;
  std::optional<FakeReply> ack_reply_;
  bool close_after_auth_ = false;
  std::vector<RoraruSessionCall> session_calls_;
  std::vector<RoraruSocketEvent> socket_events_;
  std::vector<RoraruBearerCall> bearer_calls_;
  std::vector<std::string> problems_;
  std::map<std::string, std::string> posting_commands_;
  std::vector<unsigned> completion_statuses_;
  std::vector<RoraruPostingReply> posting_replies_;
  std::unique_ptr<Server> server_;  // last: stops before the state above goes
};

}  // namespace vontrel::testing
