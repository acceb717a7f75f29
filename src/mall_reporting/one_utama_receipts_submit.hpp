#pragma once
// Receipts to the One Utama receipts service, one PUT per receipt with the
// tenant's authorization key, strictly one after another.
#include <string>
#include <string_view>

#include "mall_reporting/mall_service_settings.hpp"
#include "mall_reporting/tenant_submit_request.hpp"

namespace vontrel::mall_reporting {

inline constexpr const char* one_utama_receipts_path = "/POS/POSService.svc/SendReceipts";

// The key as it stands when it already begins with "basic " in any letter
// case; otherwise "Basic " and the key. The key is the whole, already
// encoded credential.
std::string one_utama_authorization(std::string_view auth_key);

// A failed receipt never stops the others; the reply lists what was
// accepted and what failed, in receipt order.
TenantSubmitReply one_utama_receipts_submit(const TenantSubmitRequest& request,
                                            const MallSettingsSource& settings_source);

}  // namespace vontrel::mall_reporting
