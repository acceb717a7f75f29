#include "mall_reporting/tenant_sales_submit.hpp"

#include <fmt/format.h>

#include "mall_reporting/one_utama_receipts_submit.hpp"
#include "mall_reporting/tangent_hourly_submit.hpp"

namespace vontrel::mall_reporting {

TenantSubmitReply tenant_sales_submit(const Json& body, const TenantSubmitServices& services) {
  const TenantSubmitRequest request = tenant_submit_request_read(body);
  const bool tangent = request.report_type == "Tangent" || request.report_type == tangent_report_type;
  const bool one_utama = request.report_type == "One Utama";
  if (!tangent && !one_utama) {
    return tenant_submit_failure(
        200, fmt::format("Report type {} is delivered as a report file, which this version cannot do yet",
                         request.report_type));
  }
  if (tangent) return tangent_hourly_submit(request, services.settings, services.clock);
  return one_utama_receipts_submit(request, services.settings);
}

}  // namespace vontrel::mall_reporting
