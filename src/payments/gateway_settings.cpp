/*
 * Reads the gateway settings from the local database into one value, and wraps that read in a
 * source that runs it again on the shared connection at each call.
 */
#include "payments/gateway_settings.hpp"

#include <utility>

#include "localdb/pos_db_connection.hpp"
#include "localdb/settings_store.hpp"

namespace vontrel::payments {

Result<GatewaySettings> gateway_settings_read(localdb::Connection& db) {
  GatewaySettings settings;
  const std::pair<const char*, std::string*> texts[] = {
      {bank_gateway_hmac_key_setting, &settings.bank_gateway_hmac_key},
      {bank_gateway_certificate_setting, &settings.bank_gateway_certificate},
      {h2h_default_host_setting, &settings.h2h_default_host},
      {h2h_ca_file_setting, &settings.h2h_ca_file},
  };
  for (const auto& [key, target] : texts) {
    auto value = localdb::setting_value(db, key);
    // The first failed read ends the function, so the caller gets all four texts or an error, not
    // a half-filled value.
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }
  return settings;
}

GatewaySettingsSource local_database_gateway_settings(localdb::LocalDb& local_db) {
  return [&local_db]() -> Result<GatewaySettings> {
    return localdb::with_shared_connection(local_db, gateway_settings_read);
  };
}

}  // namespace vontrel::payments
