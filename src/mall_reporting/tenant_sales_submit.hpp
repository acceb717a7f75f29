#pragma once
// The single entry of tenant reporting: one submission per call, sent to
// the channel its report type names.
#include "mall_reporting/mall_service_settings.hpp"
#include "mall_reporting/tenant_report_delivery.hpp"
#include "mall_reporting/tenant_submit_request.hpp"
#include "platform/core/wall_clock.hpp"
#include "shared/json.hpp"

namespace vontrel::mall_reporting {

// What a submission needs besides its request: the service settings (asked
// only when a request is about to go out) and the calendar clock.
struct TenantSubmitServices {
  MallSettingsSource settings;
  platform::WallClock clock;
  TenantReportOptions report_files{};
};

// reportType (trimmed, "Tangent 360" when blank) is compared byte for byte:
// "Tangent" and "Tangent 360" go to Tangent 360, "One Utama" to One Utama,
// anything else to the report file delivery. Never fails: every outcome is
// a reply.
TenantSubmitReply tenant_sales_submit(const Json& body, const TenantSubmitServices& services);

}  // namespace vontrel::mall_reporting
