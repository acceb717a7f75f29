#pragma once
// A route's input read before its own code runs: the JSON body into its
// record or into a free JSON value, the query string into its query record.
// On failure the route answers the rejection as it stands and does nothing
// else. The body has already been read within the route's limit (413
// beyond it).
#include <expected>

#include "http_api/http_types.hpp"
#include "records/http_body.hpp"
#include "shared/json.hpp"

namespace vontrel::http_api {

// The rejection as a plain-text answer.
Response rejection_response(const records::Rejection& rejection);

template <class R>
std::expected<R, Response> json_body(const Request& request) {
  auto record = records::extract_json_body<R>(request.headers.find("content-type"), request.body);
  if (!record) return std::unexpected(rejection_response(record.error()));
  return std::move(*record);
}

std::expected<Json, Response> json_value_body(const Request& request);

template <class R>
std::expected<R, Response> query_record(const Request& request) {
  auto record = records::extract_query<R>(request.query);
  if (!record) return std::unexpected(rejection_response(record.error()));
  return std::move(*record);
}

}  // namespace vontrel::http_api
