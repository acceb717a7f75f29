/*
 * Fills the settings struct from the local database through one table that pairs each key with its
 * field, and wraps that read as a source that repeats it at every call.
 */
#include "mall_reporting/mall_service_settings.hpp"

#include <utility>

#include "localdb/pos_db_connection.hpp"
#include "localdb/settings_store.hpp"

namespace vontrel::mall_reporting {

Result<MallServiceSettings> mall_service_settings_read(localdb::Connection& db) {
  MallServiceSettings settings;
  const std::pair<const char*, std::string*> texts[] = {
      {tangent_ombak_klcc_url_key, &settings.tangent.ombak_klcc},
      {tangent_staging_url_key, &settings.tangent.staging},
      {tangent_pavilion_url_key, &settings.tangent.pavilion},
      {tangent_sutera_url_key, &settings.tangent.sutera_mall},
      {tangent_ioi_url_key, &settings.tangent.ioi_malls},
      {tangent_sunway_url_key, &settings.tangent.sunway_malls},
      {one_utama_url_key, &settings.one_utama},
      {mall_ca_file_key, &settings.ca_file},
  };
  // The first key that fails to read ends the whole read, so a caller never sees a half-filled
  // struct.
  for (const auto& [key, target] : texts) {
    auto value = localdb::setting_value(db, key);
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }
  return settings;
}

MallSettingsSource local_database_mall_settings(localdb::LocalDb& local_db) {
  // The lambda holds local_db by reference, so the database must outlive every copy of the source.
  return [&local_db]() -> Result<MallServiceSettings> {
    return localdb::with_shared_connection(local_db, mall_service_settings_read);
  };
}

}  // namespace vontrel::mall_reporting
