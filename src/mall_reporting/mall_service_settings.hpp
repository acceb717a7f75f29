#pragma once
// Where the mall reporting services are and how a call to them is made. The
// addresses are settings of the local database (none is built in); they are
// read anew for every submission, so a changed setting counts at the next
// one.
#include <chrono>
#include <functional>
#include <string>

#include "localdb/local_db.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::mall_reporting {

using namespace std::chrono_literals;

// Base URLs of the Tangent 360 services: scheme and host (and a port when
// one is needed), no trailing "/"; the staging base also carries its path.
struct TangentBaseUrls {
  std::string ombak_klcc;
  std::string staging;
  std::string pavilion;
  std::string sutera_mall;
  std::string ioi_malls;
  std::string sunway_malls;
};

struct MallServiceSettings {
  TangentBaseUrls tangent;
  std::string one_utama;  // base URL of the One Utama receipts service
  // Extra trust anchors (PEM file); empty: the system's store only.
  std::string ca_file;
  // Each request to a mall service, whole.
  std::chrono::milliseconds timeout = 90s;
};

// The setting keys of setting_preference.
inline constexpr const char* tangent_ombak_klcc_url_key = "g_tenantTangentOmbakKlccUrl";
inline constexpr const char* tangent_staging_url_key = "g_tenantTangentStagingUrl";
inline constexpr const char* tangent_pavilion_url_key = "g_tenantTangentPavilionUrl";
inline constexpr const char* tangent_sutera_url_key = "g_tenantTangentSuteraUrl";
inline constexpr const char* tangent_ioi_url_key = "g_tenantTangentIoiUrl";
inline constexpr const char* tangent_sunway_url_key = "g_tenantTangentSunwayUrl";
inline constexpr const char* one_utama_url_key = "g_tenantOneUtamaUrl";
inline constexpr const char* mall_ca_file_key = "g_tenantCaFile";

// Missing rows read as empty.
Result<MallServiceSettings> mall_service_settings_read(localdb::Connection& db);

using MallSettingsSource = std::function<Result<MallServiceSettings>()>;

// The settings of the program's open local database.
MallSettingsSource local_database_mall_settings(localdb::LocalDb& local_db);

}  // namespace vontrel::mall_reporting
