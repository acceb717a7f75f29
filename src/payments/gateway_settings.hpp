#pragma once
// The deployment settings of the payment gateways, rows of the local
// database's settings table. The routes ask the source on every request, so
// a changed setting counts at the next call. The HMAC key is a secret: it is
// never logged or echoed.
#include <functional>
#include <string>

#include "localdb/local_db.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::payments {

struct GatewaySettings {
  // 64 lower-case hexadecimal characters, used as they stand (64 key bytes).
  std::string bank_gateway_hmac_key;
  // The bank gateway's own certificate (PEM): the only one its client trusts.
  std::string bank_gateway_certificate;
  // The H2H operator's host for requests that name no endpoint of their own.
  std::string h2h_default_host;
  // Extra trust anchors (a PEM file) of the H2H calls; empty: the system's
  // store.
  std::string h2h_ca_file;
};

inline constexpr const char* bank_gateway_hmac_key_setting = "g_bmGatewayHmacKey";
inline constexpr const char* bank_gateway_certificate_setting = "g_bmGatewayCertificate";
inline constexpr const char* h2h_default_host_setting = "g_h2hDefaultHost";
inline constexpr const char* h2h_ca_file_setting = "g_h2hCaFile";

// Missing rows read as empty.
Result<GatewaySettings> gateway_settings_read(localdb::Connection& db);

using GatewaySettingsSource = std::function<Result<GatewaySettings>()>;

// The settings of the program's open local database; the database must
// outlive the source.
GatewaySettingsSource local_database_gateway_settings(localdb::LocalDb& local_db);

}  // namespace vontrel::payments
