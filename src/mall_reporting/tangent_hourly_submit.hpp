#pragma once
// Hourly sales to a Tangent 360 service: a token request with the tenant's
// login, then every hour of the request in one SalesHourly request.
#include "mall_reporting/mall_service_settings.hpp"
#include "mall_reporting/tenant_submit_request.hpp"
#include "platform/core/wall_clock.hpp"

namespace vontrel::mall_reporting {

// Exactly two requests when the credentials and mall are there; every
// failure comes back as a reply. The clock is read once, after the token.
TenantSubmitReply tangent_hourly_submit(const TenantSubmitRequest& request, const MallSettingsSource& settings_source,
                                        const platform::WallClock& clock);

}  // namespace vontrel::mall_reporting
