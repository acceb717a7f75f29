/*
 * Builds the Response values that handlers return. The error envelope and the failure answer both
 * go through the plain JSON overload, so a change to its serialization reaches them too, while the
 * overloads that pass on an outside answer write that answer from its text.
 */
#include "http_api/http_types.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_writer.hpp"

namespace vontrel::http_api {

Response json_response(std::uint16_t status, const Json& body) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = shared::to_compact_json(body);
  return r;
}

Response json_response(std::uint16_t status, const Json& body, const std::optional<PassedOnAnswer>& passed_on) {
  if (!passed_on) return json_response(status, body);
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = shared::to_compact_json(body, shared::RawJsonMember{passed_on->key, passed_on->answer.root().text()});
  return r;
}

Response json_response(std::uint16_t status, const records::JsonAnswer& answer) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  shared::append_checked_json_compact(r.body, answer.root().text());
  return r;
}

Response text_response(std::uint16_t status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Response error_envelope(std::uint16_t status, std::string_view message) {
  Json body = Json::object();
  body["status"] = "error";
  body["error_message"] = std::string(message);
  return json_response(status, body);
}

Response failure_response(std::uint16_t status, const Error& error, const Json& body) {
  // Only this error kind overrides the caller's status: a call with 500 then goes out as 503 with
  // retry-after 1, its body still the caller's own.
  if (error.kind != ErrorKind::out_of_descriptors) return json_response(status, body);
  Response answer = json_response(503, body);
  answer.headers.add("retry-after", std::to_string(busy_retry_after_seconds));
  return answer;
}

}  // namespace vontrel::http_api
