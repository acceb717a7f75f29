#pragma once
// Extraction of a route's input before the route runs: a JSON body read
// into its record (or into a free JSON value), or a query string read into
// its query record. A request whose input does not read gets the rejection
// (an HTTP status and a plain-text body) and never reaches the route.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/read_error.hpp"
#include "records/record_io.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

struct Rejection {
  unsigned status = 400;
  std::string text;
  bool operator==(const Rejection&) const = default;
};

// application/json, or any application/...+json, parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type);

// 415 "Expected request with `Content-Type: application/json`".
Rejection content_type_rejection();

// 400 "Failed to parse the request body as JSON: {detail}" for broken JSON,
// 422 "Failed to deserialize the JSON body into the target type: {detail}"
// for JSON that does not fit.
Rejection body_rejection(const ReadError& error);

// 400 "Failed to deserialize query string: {message}".
Rejection query_rejection(const std::string& message);

// A JSON body into record R: content type, then the body's first JSON value
// (whatever follows it is not examined). `content_type` is the request's
// Content-Type header, none when it has none.
template <class R>
std::expected<R, Rejection> extract_json_body(std::optional<std::string_view> content_type, std::string_view body) {
  if (!is_json_content_type(content_type)) return std::unexpected(content_type_rejection());
  auto record = read_from_text<R>(body, TextEnd::anything);
  if (!record) return std::unexpected(body_rejection(record.error()));
  return std::move(*record);
}

// A JSON body taken as a free JSON value, with the same checks and texts.
std::expected<Json, Rejection> extract_json_value_body(std::optional<std::string_view> content_type,
                                                       std::string_view body);

// A query string (the text after "?", empty when the target has none) into
// query record R.
template <class R>
std::expected<R, Rejection> extract_query(std::string_view query) {
  auto record = read_from_query<R>(query);
  if (!record) return std::unexpected(query_rejection(record.error().message));
  return std::move(*record);
}

}  // namespace vontrel::records
