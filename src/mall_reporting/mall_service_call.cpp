/*
 * Sends one request under the service settings and reports either an answer with its status or a
 * failure. The caller gets the settings from mall_settings_for_call first and judges the status
 * itself with status_is_success.
 */
#include "mall_reporting/mall_service_call.hpp"

#include <utility>

#include <fmt/format.h>

namespace vontrel::mall_reporting {

std::expected<MallAnswer, MallCallFailure> mall_service_call(const MallServiceSettings& settings,
                                                             http_api::ClientRequest request) {
  request.ca_file = settings.ca_file;
  request.timeout = settings.timeout;
  // A service that answered but whose body broke off: the status stands and
  // the body counts as empty.
  auto reply = http_api::http_send_collect_status(request, mall_answer_limit);
  // A status such as 500 still counts as an answer here; the failure side is for calls that
  // brought back no status.
  if (reply) return MallAnswer{reply->status, std::move(reply->text)};
  return std::unexpected(MallCallFailure{reply.error().client_built, std::move(reply.error().text)});
}

bool status_is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::expected<MallServiceSettings, TenantSubmitReply> mall_settings_for_call(const MallSettingsSource& settings) {
  auto read = settings();
  if (read) return std::move(*read);
  return std::unexpected(
      tenant_submit_failure(500, fmt::format("Cannot read the mall service settings: {}", read.error().message)));
}

}  // namespace vontrel::mall_reporting
