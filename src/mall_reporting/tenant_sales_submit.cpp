/*
 * Reads the body once into a request and picks one of three channels from its report type. Both
 * mall services get the parsed request, while the report file delivery reads the body itself.
 */
#include "mall_reporting/tenant_sales_submit.hpp"

#include "mall_reporting/one_utama_receipts_submit.hpp"
#include "mall_reporting/tangent_hourly_submit.hpp"
#include "mall_reporting/tenant_report_delivery.hpp"

namespace vontrel::mall_reporting {

TenantSubmitReply tenant_sales_submit(const Json& body, const TenantSubmitServices& services) {
  const TenantSubmitRequest request = tenant_submit_request_read(body);
  const bool tangent = request.report_type == "Tangent" || request.report_type == tangent_report_type;
  const bool one_utama = request.report_type == "One Utama";
  if (!tangent && !one_utama) return tenant_report_deliver(body, services.report_files);
  // The settings go on as a source, not yet asked.
  if (tangent) return tangent_hourly_submit(request, services.settings, services.clock);
  return one_utama_receipts_submit(request, services.settings);
}

}  // namespace vontrel::mall_reporting
