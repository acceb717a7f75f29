#pragma once
// The agent's one HTTP client to the center server, created when the
// connection loop starts and used for every request of every attempt:
// HTTPS with the system's root certificates (plus the PEM file named by
// VONTREL_RORARU_CA_FILE, for tests), HTTP/2 where the server offers it,
// connection reuse, 60 seconds per request from its start to the end of
// the reply body, no redirects followed. One request at a time: a request
// waits for the one before it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_api/answer_budget.hpp"
#include "shared/error.hpp"

namespace vontrel::roraru_agent {

inline constexpr std::chrono::milliseconds center_request_timeout{60'000};
// The most a center answer may hold: the pending data sets come in one
// answer (settings with their images, promotions of 10,000 rows).
inline constexpr std::size_t center_answer_limit = 64 * 1024 * 1024;
// The most the session answer may hold: one object whose "token" the agent
// sends back as a header value with every request and in its first
// WebSocket message, where a long text would not pass either.
inline constexpr std::size_t center_session_answer_limit = 64 * 1024;
// The most one WebSocket message of the center may hold: its messages are
// notices that name a type, a data set and a request.
inline constexpr std::size_t center_message_limit = 1024 * 1024;
inline constexpr const char* center_ca_file_variable = "VONTREL_RORARU_CA_FILE";

struct CenterReply {
  std::uint16_t status = 0;
  std::string body;
  // What the body holds of the program's budget of answer bytes, until the
  // reply goes.
  http_api::AnswerBytes answer_bytes;
};

class CenterClient {
 public:
  // The error when the client cannot be made.
  static Result<std::shared_ptr<CenterClient>> create();
  ~CenterClient();
  CenterClient(const CenterClient&) = delete;
  CenterClient& operator=(const CenterClient&) = delete;

  // POSTs the body as "application/json" with these further headers. The
  // error is the client's own text (connection, TLS, time-out), "response
  // exceeds {answer_limit} bytes" for a body that announces or sends more,
  // "response head exceeds 65536 bytes" for a head past its own bound
  // (http_api::answer_head_limit), either of which ends the request at once, the budget's
  // text for an answer past the program's budget of answer bytes
  // (http_api/answer_budget.hpp), or, for a
  // header value that is not valid header text, one naming the header; a
  // header's value never appears in it.
  Result<CenterReply> post_json(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view body, std::size_t answer_limit);

  // The PEM file of further trusted roots ("" when none): the WebSocket
  // to the same center trusts exactly what this client trusts.
  const std::string& extra_ca_file() const;

  struct Impl;

 private:
  explicit CenterClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "{status} {reason}": the status code and its standard reason phrase
// ("<unknown status code>" for one without).
std::string status_line_text(std::uint16_t status);

}  // namespace vontrel::roraru_agent
