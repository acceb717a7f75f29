#pragma once
// What no database template may carry, whether it is one of the stored
// images built from db/*.sql or one staged from a counter's database: the
// credentials, tokens, keys and identities of one shop, counter or person,
// the users' passwords and the rows of one counter's past use. The seed SQL
// leaves all of these empty; staging clears them. Both are held to this one
// list.
#include <array>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// Settings (setting_preference CODE) whose value and default stay empty.
inline constexpr std::array<std::string_view, 25> template_secret_settings = {
    "g_mailPassword", "g_mailLoginName",      "g_ardenoaccFbPassword",
    "g_sftpPassword", "g_sftpUsername",       "g_tenantPassword",
    "g_tenantUserId", "g_tenantId",           "g_tenantAuthKey",
    "g_irbmClientId", "g_irbmClientSecret",   "g_irbmClientSecret2",
    "g_token",        "g_token_ws",           "g_tenantid_ws",
    "g_ardenoapiid",  "g_ardenoapiKey",       "g_vontrelRoraruPairingKey",
    "g_oauthEmail",   "g_whatsappCounterKey", "g_whatsappIdentity",
    "g_counterId",    "g_productId",          "g_companyTin",
    "g_lastUserId"};

// Payment gateway properties (payment_property and setting_payment_property
// codes) whose values stay empty.
inline constexpr std::array<std::string_view, 3> template_secret_payment_properties = {"H2HPrivateKey", "H2HMerchantID",
                                                                                       "H2HTerminalID"};

// Tables of one counter's past use that stay empty. Status logs and posting
// marks come before their quotations: the quotations' triggers refuse to
// delete a quotation that still has them.
inline constexpr std::array<std::string_view, 20> template_stale_tables = {"log_audit",
                                                                           "counter_unclose_log",
                                                                           "sl_qt_status_log",
                                                                           "sl_qt_post",
                                                                           "sl_qt",
                                                                           "roraru_posting_lease",
                                                                           "vontrel_roraru_applied",
                                                                           "st_tr",
                                                                           "stand_alone_inventory_state",
                                                                           "payment_type_change_log",
                                                                           "tenant_log",
                                                                           "tenant_document_log",
                                                                           "cimb_terminal_log",
                                                                           "h2h_terminal_log",
                                                                           "mbb_terminal_log",
                                                                           "ntt_terminal_log",
                                                                           "ntt_transc",
                                                                           "cache_pos_cart",
                                                                           "sync_queue",
                                                                           "fnb_kitchen_order_log"};

// Clears everything above in a template copy, and every user's password.
// SQLite's secure_delete is switched on first, so the old values are
// overwritten in the file rather than left in free space. A table or column
// the copy does not have is passed over; any other failure is the SQLite
// error text.
Result<void> template_secrets_scrub(Connection& db);

}  // namespace vontrel::localdb
