#pragma once
// Where the MyInvois calls go and how long each may take. The hosts are
// deployment settings of the local database; the routes read them anew on
// every request, so a changed setting counts at the next call.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "localdb/local_db.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::einvoice {

using namespace std::chrono_literals;

// The one table of the time-outs of all MyInvois calls, each for the whole
// request (connecting, sending, waiting and reading).
struct MyInvoisTimeouts {
  std::chrono::milliseconds access_token = 90s;
  std::chrono::milliseconds submission = 180s;
  std::chrono::milliseconds consolidated_submission = 180s;
  std::chrono::milliseconds raw_document = 60s;
  std::chrono::milliseconds cancellation = 60s;
  std::chrono::milliseconds taxpayer_lookup = 60s;
  std::chrono::milliseconds document_viewer = 30s;
  // The credentials check makes the access token request only.
  std::chrono::milliseconds credentials_check = 90s;
};
inline constexpr MyInvoisTimeouts myinvois_timeouts{};

// Host names only: no scheme, port or path.
struct MyInvoisHosts {
  std::string api_production;
  std::string api_sandbox;
  std::string portal_production;
  std::string portal_sandbox;
  // The tax authority's taxpayer portal, whose pages the document viewer
  // may show besides the MyInvois portal's.
  std::string taxpayer_portal_production;
  std::string taxpayer_portal_sandbox;
};

struct MyInvoisSettings {
  MyInvoisHosts hosts;
  // Extra trust anchors (PEM); empty: the system's store.
  std::string ca_file;
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: the calls keep the
  // host's name for TLS and reach it at another address.
  std::vector<std::string> connect_to;
  MyInvoisTimeouts timeouts = myinvois_timeouts;
};

// The setting keys of setting_preference.
inline constexpr const char* api_host_production_key = "g_einvApiHostProduction";
inline constexpr const char* api_host_sandbox_key = "g_einvApiHostSandbox";
inline constexpr const char* portal_host_production_key = "g_einvPortalHostProduction";
inline constexpr const char* portal_host_sandbox_key = "g_einvPortalHostSandbox";
inline constexpr const char* taxpayer_portal_host_production_key = "g_einvTaxpayerPortalHostProduction";
inline constexpr const char* taxpayer_portal_host_sandbox_key = "g_einvTaxpayerPortalHostSandbox";
inline constexpr const char* ca_file_key = "g_einvCaFile";
inline constexpr const char* connect_to_key = "g_einvConnectTo";

// Reads the settings; the connect-to entries are separated by commas or
// white space. Missing rows read as empty.
Result<MyInvoisSettings> myinvois_settings_read(localdb::Connection& db);

// Every time-out of the table cut to at most `limit`: how tests make a
// silent MyInvois end quickly.
MyInvoisTimeouts myinvois_timeouts_capped(std::chrono::milliseconds limit);

using MyInvoisSettingsSource = std::function<Result<MyInvoisSettings>()>;

// The settings of the program's open local database. When the variable
// VONTREL_TEST_MYINVOIS_TIMEOUT_MS holds a number of milliseconds at start,
// every time-out is capped to it (a test seam; the table stays as it is).
MyInvoisSettingsSource local_database_settings_source(localdb::LocalDb& local_db);

}  // namespace vontrel::einvoice
