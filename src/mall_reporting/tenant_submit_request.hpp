#pragma once
// The request and reply of one tenant submission. The request is the body
// the front end sends; each channel reads the members it needs from it.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http_api/http_types.hpp"
#include "shared/json.hpp"

namespace vontrel::mall_reporting {

inline constexpr const char* tangent_report_type = "Tangent 360";

// Text members are read as the front end's shared text reader reads them:
// key as written, then in upper case, and trimmed. salesData and receipts
// are taken by their exact key only. password and auth_key are secrets:
// they go to the mall service and nowhere else.
struct TenantSubmitRequest {
  std::string report_type;  // "Tangent 360" when blank
  std::string tenant_id;
  std::string user_id;
  std::string password;
  std::string mall;
  std::string submit_mode;
  std::string auth_key;
  std::optional<Json> sales_data;
  std::optional<Json> receipts;
};

TenantSubmitRequest tenant_submit_request_read(const Json& body);

// An HTTP status and the JSON object answered with it.
struct TenantSubmitReply {
  std::uint16_t status = 200;
  Json body;
  // A service's answer that `body` carries whole, written from its text.
  std::optional<http_api::PassedOnAnswer> passed_on = std::nullopt;
};

// {"ok": false, "error": text} with the given status.
TenantSubmitReply tenant_submit_failure(std::uint16_t status, std::string error);

}  // namespace vontrel::mall_reporting
