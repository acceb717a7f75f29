#pragma once
// One-shot HTTP(S) client calls over libcurl, for the routes that hand a
// request on to an outside server.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "http_api/answer_budget.hpp"
#include "http_api/http_types.hpp"

namespace vontrel::http_api {

// libcurl's process-wide set-up, done once before the first handle; every
// user of libcurl in the program calls it.
void curl_init_once();

struct ClientRequest {
  std::string method = "POST";
  std::string url;
  HeaderList headers;  // sent in this order
  std::string body;
  // When it points at bytes, these are sent instead of `body`, straight from
  // the caller's memory: a large upload is then never copied. The caller
  // keeps them alive for the call.
  std::string_view borrowed_body;
  // The whole exchange. Zero (or less) is a limit already run out: nothing
  // is sent and the call fails as timed out.
  std::chrono::milliseconds timeout{180'000};
  std::string ca_file;  // extra trust anchors (PEM); empty: the system's store
  // The only trust anchors (PEM text, held in memory); when set, neither
  // `ca_file` nor the system's store is consulted.
  std::string ca_pem;
  // False: the server's certificate must chain to the anchors, but the name
  // in it is not compared with the URL's host (a gateway pinned by its own
  // certificate rather than by name).
  bool verify_host = true;
  // Connections to another address than the URL's host names, as
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" (the URL, the Host header and
  // the certificate check keep the URL's host).
  std::vector<std::string> connect_to;
};

enum class ClientFailureKind {
  timed_out,  // no complete answer within the time-out
  connect,    // the connection could not be made
  too_large,  // the answer went past the caller's byte limit, or the program's budget
  other,
};

struct ClientFailure {
  ClientFailureKind kind = ClientFailureKind::other;
  std::string text;          // the client's own error text
  bool after_head = false;   // the failure came while the reply body was read
  std::uint16_t status = 0;  // the reply's status when the head had arrived
  bool client_built = true;  // false: no client could be made, nothing was sent
};

struct CollectedReply {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string text;  // the whole body, invalid UTF-8 replaced by U+FFFD
  // What the answer holds of the program's budget of answer bytes, until
  // the reply goes.
  AnswerBytes answer_bytes;
};

// The most any answer's head may hold (its status line, header lines and
// trailers): past it the call ends at once as the failure `too_large`,
// "response head exceeds 65536 bytes".
inline constexpr std::size_t answer_head_limit = 64 * 1024;

// Sends the request and reads the whole reply body as text. `answer_limit`
// is the most the caller accepts of the answer's body, its head apart
// (answer_head_limit): a body that is announced longer, or goes on past it,
// ends the call at once as the failure `too_large`, "response exceeds
// {answer_limit} bytes", with the status when the head had come. The body
// is held once, as it came.
std::expected<CollectedReply, ClientFailure> http_send_collect(const ClientRequest& request, std::size_t answer_limit);

// The same, for callers whose peer's answer is its status even when the body
// is lost: a reply whose body broke off after its head counts as that status
// with an empty body and no headers. Other failures, an answer past the
// limit among them, stay failures.
std::expected<CollectedReply, ClientFailure> http_send_collect_status(const ClientRequest& request,
                                                                      std::size_t answer_limit);

// The failure text of an answer past `answer_limit`.
std::string answer_too_large_text(std::size_t answer_limit);
// The failure text of a head past answer_head_limit.
std::string answer_head_too_large_text();

// The standard reason phrase of a status code, or "<unknown status code>".
std::string status_reason(std::uint16_t status);

}  // namespace vontrel::http_api
