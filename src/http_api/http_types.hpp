#pragma once
// The request and response as route handlers see them. Handlers never see
// the HTTP library: the server turns its own request into this view and this
// response back into its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  std::string body;    // the bytes read within the route's limit
  // True when the body went past the route's limit and the route reads its
  // own body (the bytes above are then incomplete).
  bool body_over_limit = false;
};

struct Response {
  std::uint16_t status = 200;
  std::string content_type;  // empty: no content-type header
  std::string body;
  HeaderList headers;        // further headers
};

// JSON answer with members in their stored order.
Response json_response(std::uint16_t status, const Json& body);
// Plain-text answer ("text/plain; charset=utf-8").
Response text_response(std::uint16_t status, std::string body);
// The feature routes' error envelope {"status":"error","error_message":...}.
Response error_envelope(std::uint16_t status, std::string_view message);

}  // namespace vontrel::http_api
