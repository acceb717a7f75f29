#include "accounting/fb_wire/routes.hpp"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "accounting/fb_wire/fbwire_smoke.hpp"
#include "http_api/extract.hpp"
#include "records/http_body.hpp"
#include "shared/percent_decoding.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

// Form decoding: "+" is a blank, "%XX" a byte; a "%" without two hex
// digits stays as it is.
std::string form_decoded(std::string_view text) { return *shared::percent_decode(text, {.plus_is_blank = true}); }

std::optional<std::uint64_t> port_number(std::string_view raw) {
  std::string_view digits = raw;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

http_api::Response answer(const Json& request, const AccountingLoginDefaults& login) {
  return http_api::json_response(200, ardenoacc_connection_params(request, login));
}

}  // namespace

Result<Json> smoke_test_query_object(std::string_view query) {
  Json object = Json::object();
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string key = form_decoded(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
    if (!shared::utf8_is_valid(key) || !shared::utf8_is_valid(value)) {
      return fail("invalid UTF-8 in the query string");
    }
    if (key == "port") {
      // A literal "+" reads as the number's sign, not as a blank.
      const std::string raw = eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
      if (auto number = port_number(raw)) {
        object[key] = *number;
        continue;
      }
    }
    object[key] = value;
  }
  return object;
}

http_api::Response connection_smoke_test_get(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto object = smoke_test_query_object(request.query);
  if (!object) return http_api::rejection_response(records::query_rejection(object.error().message));
  return answer(*object, login);
}

http_api::Response connection_smoke_test_post(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  return answer(*body, login);
}

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login) {
  auto get = [&login](const http_api::Request& request) { return connection_smoke_test_get(request, login); };
  if (auto added = router.add("GET", "/fbwire_smoke_test", get); !added) return added;
  auto post = [&login](const http_api::Request& request) { return connection_smoke_test_post(request, login); };
  return router.add("POST", "/fbwire_smoke_test", post);
}

}  // namespace vontrel::accounting::fb_wire
