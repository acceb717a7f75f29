/*
 * Carries a request through a StockRoute, a table entry of callables, and turns each outcome into
 * a response. stock_route_run is a chain of early returns, so the first step that refuses decides
 * the answer and later steps do not run. Its last step, stock_route_answer, needs only settings
 * and a parsed body, so it can also be called without a request. The check and failure builders
 * return closures that own their form and texts, which lets a route be copied into its handler.
 */
#include "accounting/stock_documents/route_frame.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "accounting/access/request_helpers.hpp"
#include "http_api/extract.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_documents {

http_api::Response failure_answer(const FailureForm& form, std::uint16_t status, std::string_view message,
                                  const std::optional<std::string>& detail) {
  // Keys appear in the answer text in the order they are assigned here, and the tests compare that
  // text whole.
  Json body = Json::object();
  if (form.kind == FailureForm::Kind::ok) {
    body["ok"] = false;
    body["error"] = std::string(message);
  } else {
    body["status"] = form.status;
    body["error_message"] = std::string(message);
  }
  if (detail) body["detail"] = *detail;
  return http_api::json_response(status, body);
}

http_api::Response settings_refusal_answer(const FailureForm& form, const SettingsFailure& failure) {
  // Works on a copy because the route's form is shared by later requests. The ok form has no
  // "status" key, so it passes through unchanged.
  FailureForm refusal = form;
  if (refusal.kind == FailureForm::Kind::status) refusal.status = "error";
  return failure_answer(refusal, failure.status, failure.message);
}

std::string handler_failure_text(std::string_view path, std::string_view error) {
  // Makes "/stock_card" and "stock_card" give the same text, since the format adds the slash back.
  if (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("/{} direct handler failed: {}", path, error);
}

std::string guarded_text(const Json& body, std::string_view key) {
  if (!body.is_object()) return {};
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return {};
  return std::string(shared::trim(it->get_ref<const std::string&>()));
}

RouteCheck required_texts_check(FailureForm form, std::vector<std::string> keys, std::string message) {
  return [form = std::move(form), keys = std::move(keys),
          message = std::move(message)](const Json& body) -> std::optional<http_api::Response> {
    for (const std::string& key : keys) {
      // The first blank key ends the loop; the message is the same whichever key it was.
      if (guarded_text(body, key).empty()) return failure_answer(form, 400, message);
    }
    return std::nullopt;
  };
}

RouteCheck number_texts_check(FailureForm form, std::vector<std::string> keys) {
  return [form = std::move(form), keys = std::move(keys)](const Json& body) -> std::optional<http_api::Response> {
    if (auto checked = request_number_texts_check(body, keys); !checked) {
      return failure_answer(form, 400, checked.error().message);
    }
    return std::nullopt;
  };
}

OperationFailure failure_naming_database(FailureForm form, std::string message_template) {
  return [form = std::move(form), message_template = std::move(message_template)](const AccountingDbSettings& settings,
                                                                                  const Error& error) {
    // The template is known only at run time, hence fmt::runtime; a malformed one throws when a
    // failure is being answered, not at build time.
    return failure_answer(form, 500, fmt::format(fmt::runtime(message_template), settings.database), error.message);
  };
}

http_api::Response stock_route_answer(const StockRoute& route, const AccountingDbSettings& settings, const Json& body) {
  auto answer = route.operation(settings, body);
  if (answer) {
    if (const Json* value = std::get_if<Json>(&*answer)) return http_api::json_response(200, *value);
    http_api::Response written;
    written.status = 200;
    written.content_type = "application/json";
    // `answer` is a non-const local, so the text is moved out and not copied.
    written.body = std::move(std::get<WrittenJson>(*answer).text);
    return written;
  }
  if (route.failure) return route.failure(settings, answer.error());
  return failure_answer(route.form, 500, handler_failure_text(route.path, answer.error().message));
}

http_api::Response stock_route_run(const StockRoute& route, const http_api::Request& request,
                                   const AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  // An empty std::function tests false; calling it would throw std::bad_function_call.
  if (route.check) {
    if (auto refusal = route.check(*body)) return std::move(*refusal);
  }
  if (auto checked = request_literals_check(*body); !checked) {
    return failure_answer(route.form, 400, checked.error().message);
  }
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return settings_refusal_answer(route.form, settings.error());
  return stock_route_answer(route, *settings, *body);
}

Result<void> add_stock_routes(http_api::Router& router, const std::vector<StockRoute>& routes,
                              const AccountingLoginDefaults& login) {
  for (const StockRoute& route : routes) {
    // The route is captured by value because the vector may be a temporary, as in add_routes;
    // `login` stays a reference.
    auto handler = [&login, route](const http_api::Request& request) { return stock_route_run(route, request, login); };
    // Stops at the first refusal; routes added before it stay registered.
    if (auto added = router.add("POST", route.path, handler); !added) return added;
  }
  return {};
}

}  // namespace vontrel::accounting::stock_documents
