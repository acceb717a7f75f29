#pragma once
// The frame every stock and stock document route runs through, in order:
// the JSON body (the server's reader answers 415, 400 or 413 itself), the
// route's own field checks, then the check that no text holds a NUL and no
// number lies beyond what an SQL literal carries (400, before any
// connection, naming the field), the accounting settings from the x-ardenoacc-* headers (their refusal with its own
// status), then the operation, whose JSON value (or text it wrote) is
// answered 200 as it is and whose failure is answered 500. Every failure comes in the route's one
// failure form. The frame keeps nothing between requests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_documents {

// {"status": <status>, "error_message": ..., ["detail": ...]} or
// {"ok": false, "error": ..., ["detail": ...]}.
struct FailureForm {
  enum class Kind { status, ok };
  Kind kind = Kind::status;
  Json status = "error";  // the status form's "status": "error", or a number on some item routes

  static FailureForm status_text() { return {}; }
  static FailureForm status_number(int number) { return {Kind::status, Json(number)}; }
  static FailureForm ok_false() { return {Kind::ok, Json()}; }
};

http_api::Response failure_answer(const FailureForm& form, std::uint16_t status, std::string_view message,
                                  const std::optional<std::string>& detail = std::nullopt);
// Refused settings: their status and message as they are; "status" is the
// text "error" even on routes whose other failures carry a number.
http_api::Response settings_refusal_answer(const FailureForm& form, const SettingsFailure& failure);

// "/{} direct handler failed: {}" with the path without its slash.
std::string handler_failure_text(std::string_view path, std::string_view error);

// A field a route guards itself: only a JSON text counts, trimmed; anything
// else, and a body that is not an object, gives "".
std::string guarded_text(const Json& body, std::string_view key);

// A route's own check: a refusal to answer at once, or none.
using RouteCheck = std::function<std::optional<http_api::Response>(const Json& body)>;
// 400 in `form` with `message` when any of `keys` is missing or blank.
RouteCheck required_texts_check(FailureForm form, std::vector<std::string> keys, std::string message);
// 400 in `form` when one of `keys`, which the operation reads as numbers
// also when sent as text, holds a text that no SQL literal carries: refused
// as the frame refuses the same number sent as a number, naming the field.
RouteCheck number_texts_check(FailureForm form, std::vector<std::string> keys);

// An answer whose compact JSON text the operation wrote itself as its rows
// were read: moved into the response, never held as a value.
struct WrittenJson {
  std::string text;
};
// What an operation answers: a JSON value, or its text already written.
using StockAnswer = std::variant<Json, WrittenJson>;
using StockOperation = std::function<Result<StockAnswer>(const AccountingDbSettings&, const Json& body)>;
using OperationFailure = std::function<http_api::Response(const AccountingDbSettings&, const Error&)>;
// 500 in `form` with `message_template` ("{}": the request settings'
// database text) and the error text as "detail".
OperationFailure failure_naming_database(FailureForm form, std::string message_template);

struct StockRoute {
  std::string path;  // "/stock_card"
  FailureForm form;
  RouteCheck check;          // none: the route guards no field of its own
  StockOperation operation;  // does its own connection attempts
  OperationFailure failure;  // none: 500 with the handler failure text
};

// Steps after the settings: the operation and its answer.
http_api::Response stock_route_answer(const StockRoute& route, const AccountingDbSettings& settings, const Json& body);
// The whole frame for one request.
http_api::Response stock_route_run(const StockRoute& route, const http_api::Request& request,
                                   const AccountingLoginDefaults& login);

// Registers each route for POST. `login` must outlive the router.
Result<void> add_stock_routes(http_api::Router& router, const std::vector<StockRoute>& routes,
                              const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::stock_documents
