/*
 * Copies the body's members into a request and builds the common failure reply. Nothing is refused
 * here: only the report type gets a default, and judging missing members is left to the channel
 * that needs them.
 */
#include "mall_reporting/tenant_submit_request.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::mall_reporting {
namespace {

// Empty when the body is no object or lacks the key; a member that is JSON null still comes back
// as a value, holding null.
std::optional<Json> exact_member(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(key);
  if (found == body.end()) return std::nullopt;
  return *found;
}

}  // namespace

TenantSubmitRequest tenant_submit_request_read(const Json& body) {
  TenantSubmitRequest request;
  request.report_type = shared::field_text_or_default(shared::json_text_field(body, "reportType"), tangent_report_type);
  request.tenant_id = shared::json_text_field(body, "tenantId");
  request.user_id = shared::json_text_field(body, "userId");
  request.password = shared::json_text_field(body, "password");
  request.mall = shared::json_text_field(body, "mall");
  request.submit_mode = shared::json_text_field(body, "submitMode");
  request.auth_key = shared::json_text_field(body, "authKey");
  request.sales_data = exact_member(body, "salesData");
  request.receipts = exact_member(body, "receipts");
  return request;
}

TenantSubmitReply tenant_submit_failure(std::uint16_t status, std::string error) {
  return {status, Json{{"ok", false}, {"error", std::move(error)}}};
}

}  // namespace vontrel::mall_reporting
