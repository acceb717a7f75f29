/*
 * Submits a tenant's hourly sales in two calls: a form post that exchanges the user and password
 * for an access token, then a JSON post of the hours with that token. Each step yields its value
 * or a finished failure reply, and the first failure is returned at once. A call that fails
 * without an answer is reported with status 500, a refusal by the service with status 200 and its
 * text clipped. The hours are built between the two calls; their records move into the second one
 * while the batch ids stay for the final reply.
 */
#include "mall_reporting/tangent_hourly_submit.hpp"

#include <expected>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_api/form_encoding.hpp"
#include "mall_reporting/mall_service_call.hpp"
#include "mall_reporting/reply_text_clip.hpp"
#include "mall_reporting/tangent_endpoint.hpp"
#include "mall_reporting/tangent_hourly_sales.hpp"
#include "records/json_answer.hpp"
#include "shared/json_writer.hpp"
#include "shared/white_space.hpp"

namespace vontrel::mall_reporting {
namespace {

constexpr std::size_t tangent_answer_clip = 200;

// The access token of a token answer: a JSON object whose access_token is a
// text that is not blank. The token is used as received.
std::optional<std::string> tangent_access_token(std::string&& text) {
  const auto answer = records::JsonAnswer::read(std::move(text));
  if (!answer) return std::nullopt;
  const records::JsonPlace token = answer->root()["access_token"];
  if (!token.is_string()) return std::nullopt;
  std::string value = token.string_value();
  if (shared::trim(value).empty()) return std::nullopt;
  return value;
}

// An array with elements gives its elements; anything else is one item
// (absent, null or an empty array: one item with every member blank).
Json tangent_hourly_items(const std::optional<Json>& sales_data) {
  // The result has at least one element in every case, and tangent_submitted_reply depends on it
  // when it takes the front of the batch ids.
  if (sales_data && sales_data->is_array() && !sales_data->empty()) return *sales_data;
  Json items = Json::array();
  items.push_back(sales_data && !sales_data->is_array() ? *sales_data : Json());
  return items;
}

// Wraps the failure so that both request steps can return it directly as their error.
std::unexpected<TenantSubmitReply> submit_refused(std::uint16_t status, std::string error) {
  return std::unexpected(tenant_submit_failure(status, std::move(error)));
}

// The access token for the tenant's user and password; a failure is the
// reply that says so.
std::expected<std::string, TenantSubmitReply> tangent_token_request(const MallServiceSettings& settings,
                                                                    const TangentEndpoint& endpoint,
                                                                    const TenantSubmitRequest& request) {
  http_api::ClientRequest token_request;
  token_request.method = "POST";
  token_request.url = endpoint.token_url();
  token_request.headers.add("Content-Type", "application/x-www-form-urlencoded");
  token_request.body = http_api::form_encode(
      {{"grant_type", "password"}, {"username", request.user_id}, {"password", request.password}});
  auto token_answer = mall_service_call(settings, std::move(token_request));
  if (!token_answer) {
    // If the client could not even be built, no request was made, and the error text goes out
    // without the "Token request failed" prefix.
    if (!token_answer.error().client_built) return submit_refused(500, token_answer.error().text);
    return submit_refused(500, fmt::format("Token request failed: {}", token_answer.error().text));
  }
  if (!status_is_success(token_answer->status)) {
    return submit_refused(200, fmt::format("Token failed: {} {}", token_answer->status,
                                           reply_text_clip(token_answer->text, tangent_answer_clip)));
  }
  // The answer text is moved away here, so the failure above that quotes it has to come first.
  auto token = tangent_access_token(std::move(token_answer->text));
  if (!token) return submit_refused(200, "No access token returned");
  return std::move(*token);
}

// The hours to send, each with its batch id; the first hour names a single
// batch in the reply.
struct TangentHours {
  // Both arrays are filled in step: the batch id at an index belongs to the sale at the same
  // index.
  Json sales = Json::array();
  Json batch_ids = Json::array();
  std::string first_hour;
};

TangentHours tangent_hours_build(const TenantSubmitRequest& request, const MalaysiaTime& now) {
  TangentHours hours;
  for (const Json& item : tangent_hourly_items(request.sales_data)) {
    TangentHourlySales hour = tangent_hourly_sales_build(item, request.tenant_id, now);
    // Tested before the push below, while batch_ids is still empty, so only the first item sets
    // first_hour.
    if (hours.batch_ids.empty()) hours.first_hour = hour.hour;
    hours.batch_ids.push_back(std::move(hour.batch_id));
    // Each record gets its own "sale" wrapper; the body sent is then
    // {"sales":[{"sale":{...}},...]}.
    hours.sales.push_back(Json{{"sale", std::move(hour.record)}});
  }
  return hours;
}

// The service's answer to the hours sent; a failure is the reply that says so.
std::expected<MallAnswer, TenantSubmitReply> tangent_hours_send(const MallServiceSettings& settings,
                                                                const TangentEndpoint& endpoint,
                                                                const std::string& token, Json sales) {
  http_api::ClientRequest submit_request;
  submit_request.method = "POST";
  submit_request.url = endpoint.sales_hourly_url();
  submit_request.headers.add("Authorization", "Bearer " + token);
  submit_request.headers.add("Content-Type", "application/json");
  submit_request.body = shared::to_compact_json(Json{{"sales", std::move(sales)}});
  auto submitted = mall_service_call(settings, std::move(submit_request));
  if (!submitted) return submit_refused(500, fmt::format("Submit request failed: {}", submitted.error().text));
  if (!status_is_success(submitted->status)) {
    return submit_refused(200, fmt::format("Submit failed: {} {}", submitted->status,
                                           reply_text_clip(submitted->text, tangent_answer_clip)));
  }
  return std::move(*submitted);
}

TenantSubmitReply tangent_submitted_reply(TangentHours hours, std::string&& answer_text) {
  // The answer is passed on whole and never built. One past the reader's
  // limits (nested too deep to write back out) counts as one that is not
  // JSON.
  auto result = records::JsonAnswer::read(std::move(answer_text));
  // Built before batch_ids is moved into the reply. One item for hour "14" reads "Submitted hour
  // 14 batch 202503091400"; three items read "Submitted 3 hourly reports".
  const std::string message = hours.batch_ids.size() == 1
                                  ? fmt::format("Submitted hour {} batch {}", hours.first_hour,
                                                hours.batch_ids.front().get_ref<const std::string&>())
                                  : fmt::format("Submitted {} hourly reports", hours.batch_ids.size());
  Json reply = Json::object();
  reply["ok"] = true;
  reply["message"] = message;
  // Copies the first id; it must stay ahead of the next line, which moves the array away.
  reply["batchId"] = hours.batch_ids.front();
  reply["batchIds"] = std::move(hours.batch_ids);
  // Remains an empty object when the answer could not be read; otherwise passed_on carries the
  // service's answer under the same name.
  reply["result"] = Json::object();
  TenantSubmitReply answer{200, std::move(reply)};
  if (result) answer.passed_on = http_api::PassedOnAnswer{"result", std::move(*result)};
  return answer;
}

}  // namespace

TenantSubmitReply tangent_hourly_submit(const TenantSubmitRequest& request, const MallSettingsSource& settings_source,
                                        const platform::WallClock& clock) {
  // These checks come before the settings are read or a call is made. Only empty texts are caught:
  // one made of blanks passes.
  if (request.tenant_id.empty() || request.user_id.empty() || request.password.empty())
    return tenant_submit_failure(200, "Missing tenant credentials");
  if (request.mall.empty()) return tenant_submit_failure(200, "Mall not configured");

  auto read = mall_settings_for_call(settings_source);
  if (!read) return std::move(read.error());
  // Refers into read, which therefore has to live until the last call is done.
  const MallServiceSettings& settings = *read;

  // Only the exact text "test" selects test mode; "Test" or an empty mode goes live.
  const bool test_mode = request.submit_mode == "test";
  const TangentEndpoint endpoint = tangent_endpoint(request.mall, test_mode, settings.tangent);
  // Without an address the URL would be just the path, such as "/pos/v1/api/token".
  if (endpoint.base.empty())
    return tenant_submit_failure(500, "Token request failed: no Tangent 360 service address is set for this mall");

  auto token = tangent_token_request(settings, endpoint, request);
  if (!token) return std::move(token.error());
  // The clock is read once for all items, so blank dates and hours agree even if the hour changes
  // while they are built.
  TangentHours hours = tangent_hours_build(request, malaysia_time_at(clock()));
  // Moves only the sales out of hours; batch_ids and first_hour are still needed for the reply
  // below.
  auto submitted = tangent_hours_send(settings, endpoint, *token, std::move(hours.sales));
  if (!submitted) return std::move(submitted.error());
  return tangent_submitted_reply(std::move(hours), std::move(submitted->text));
}

}  // namespace vontrel::mall_reporting
