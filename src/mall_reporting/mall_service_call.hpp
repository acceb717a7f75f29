#pragma once
// One request to a mall service, made with the service settings' trust
// anchors and time-out, its answer read whole as text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "http_api/http_client.hpp"
#include "mall_reporting/mall_service_settings.hpp"
#include "mall_reporting/tenant_submit_request.hpp"

namespace vontrel::mall_reporting {

// The most a mall service's answer may hold.
inline constexpr std::size_t mall_answer_limit = 16 * 1024 * 1024;

struct MallAnswer {
  std::uint16_t status = 0;
  // The whole body, invalid UTF-8 as U+FFFD; empty when it could not be read.
  std::string text;
};

struct MallCallFailure {
  // False: no client could be made and nothing was sent.
  bool client_built = true;
  std::string text;  // the client's own error text
};

// `request` brings the method, URL, headers and body; the trust anchors and
// the time-out come from the settings. An answer past `mall_answer_limit`
// fails with the client's text "response exceeds {} bytes".
std::expected<MallAnswer, MallCallFailure> mall_service_call(const MallServiceSettings& settings,
                                                             http_api::ClientRequest request);

bool status_is_success(std::uint16_t status);

// The settings, read only once a request is about to be sent; when they
// cannot be read, the reply that says so (status 500).
std::expected<MallServiceSettings, TenantSubmitReply> mall_settings_for_call(const MallSettingsSource& settings);

}  // namespace vontrel::mall_reporting
