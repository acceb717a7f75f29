#pragma once
// The request and response as route handlers see them. Handlers never see
// the HTTP library: the server turns its own request into this view and this
// response back into its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/files.hpp"
#include "records/json_answer.hpp"
#include "shared/http_headers.hpp"
#include "shared/json.hpp"

namespace vontrel::http_api {

// Header fields in the order they arrived (or are to be sent).
using HeaderList = shared::HeaderList;

struct Request {
  std::string method;  // as sent: "GET", "POST", ...
  std::string path;    // the target without its query; "/" when empty
  std::string query;   // the text after "?", empty when the target has none
  HeaderList headers;
  std::string body;  // the bytes read within the route's limit
  // True when the body went past the route's limit and the route reads its
  // own body (the bytes above are then incomplete).
  bool body_over_limit = false;
};

// A body sent from an open file rather than held in memory: exactly `size`
// bytes, read from the file piece by piece as they go out.
struct FileBody {
  platform::UniqueFd file;
  std::uint64_t size = 0;
};

struct Response {
  std::uint16_t status = 200;
  std::string content_type;  // empty: no content-type header
  std::string body;
  HeaderList headers;  // further headers
  // When set, the body comes from here and `body` is not sent.
  std::shared_ptr<FileBody> file_body;
};

// JSON answer with members in their stored order.
Response json_response(std::uint16_t status, const Json& body);

// An outside answer passed on whole as one member of a JSON reply: written
// from its checked text (white space between tokens left out), never built.
// The reply object holds a placeholder under `key` that keeps its place.
struct PassedOnAnswer {
  std::string key;
  records::JsonAnswer answer;
};
Response json_response(std::uint16_t status, const Json& body, const std::optional<PassedOnAnswer>& passed_on);
// An outside answer passed on whole as the reply, written the same way.
Response json_response(std::uint16_t status, const records::JsonAnswer& answer);
// Plain-text answer ("text/plain; charset=utf-8").
Response text_response(std::uint16_t status, std::string body);
// The feature routes' error envelope {"status":"error","error_message":...}.
Response error_envelope(std::uint16_t status, std::string_view message);

// The seconds a client is asked to wait (Retry-After) when the server is
// too busy for its call or the process has no descriptor for it.
inline constexpr int busy_retry_after_seconds = 1;
// A route's JSON answer to a failure of its work: `status`, unless the
// process had no descriptor left for the work; then 503 with a
// Retry-After, as a connection the server has no descriptor for is
// answered, since the same call may succeed shortly.
Response failure_response(std::uint16_t status, const Error& error, const Json& body);

}  // namespace vontrel::http_api
