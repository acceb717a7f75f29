/*
 * Loads the MyInvois hosts, the trust file and the connect-to entries from the local database and
 * applies an optional cap to the time-outs. The function made by local_database_settings_source
 * runs myinvois_settings_read on the shared connection at each call, then myinvois_timeouts_capped
 * if a limit was found. A database failure is passed on as the error of the result, whereas an
 * unusable limit just means no cap.
 */
#include "einvoice/myinvois_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "localdb/pos_db_connection.hpp"
#include "localdb/settings_store.hpp"
#include "platform/core/environment.hpp"

namespace vontrel::einvoice {
namespace {

constexpr const char* timeout_limit_variable = "VONTREL_TEST_MYINVOIS_TIMEOUT_MS";

std::vector<std::string> connect_to_entries(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // n runs one past the end, and that position counts as a separator so that the last entry is
  // stored too; it is tested first, before value[n] is read. Neighbouring separators store
  // nothing: "a, b" gives "a" and "b".
  for (std::size_t n = 0; n <= value.size(); ++n) {
    const bool separator = n == value.size() || value[n] == ',' || value[n] == ' ' || value[n] == '\t' ||
                           value[n] == '\r' || value[n] == '\n';
    if (!separator) continue;
    if (n > start) entries.emplace_back(value.substr(start, n - start));
    start = n + 1;
  }
  return entries;
}

std::optional<std::chrono::milliseconds> timeout_limit_from_environment() {
  const auto text = platform::environment_variable(timeout_limit_variable);
  if (!text) return std::nullopt;
  const std::string_view digits(*text);
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be a positive number: "300ms" stops short of the end, and a number too
  // large for long long sets error.
  if (error != std::errc{} || end != digits.data() + digits.size() || value <= 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

Result<MyInvoisSettings> myinvois_settings_read(localdb::Connection& db) {
  MyInvoisSettings settings;
  const std::pair<const char*, std::string*> texts[] = {
      {api_host_production_key, &settings.hosts.api_production},
      {api_host_sandbox_key, &settings.hosts.api_sandbox},
      {portal_host_production_key, &settings.hosts.portal_production},
      {portal_host_sandbox_key, &settings.hosts.portal_sandbox},
      {taxpayer_portal_host_production_key, &settings.hosts.taxpayer_portal_production},
      {taxpayer_portal_host_sandbox_key, &settings.hosts.taxpayer_portal_sandbox},
      {ca_file_key, &settings.ca_file},
  };
  for (const auto& [key, target] : texts) {
    auto value = localdb::setting_value(db, key);
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }
  auto connect_to = localdb::setting_value(db, connect_to_key);
  if (!connect_to) return std::unexpected(connect_to.error());
  settings.connect_to = connect_to_entries(*connect_to);
  return settings;
}

MyInvoisTimeouts myinvois_timeouts_capped(std::chrono::milliseconds limit) {
  MyInvoisTimeouts capped = myinvois_timeouts;
  // The entries are named one by one, so a time-out added to the struct stays uncapped until it is
  // listed here.
  for (std::chrono::milliseconds* entry :
       {&capped.access_token, &capped.submission, &capped.consolidated_submission, &capped.raw_document,
        &capped.cancellation, &capped.taxpayer_lookup, &capped.document_viewer, &capped.credentials_check})
    *entry = std::min(*entry, limit);
  return capped;
}

MyInvoisSettingsSource local_database_settings_source(localdb::LocalDb& local_db) {
  // The limit is read once, when the source is made, so a later change of the variable does not
  // reach it. local_db is held by reference and has to outlive the source.
  return [&local_db, limit = timeout_limit_from_environment()]() -> Result<MyInvoisSettings> {
    auto settings = localdb::with_shared_connection(local_db, myinvois_settings_read);
    if (settings && limit) settings->timeouts = myinvois_timeouts_capped(*limit);
    return settings;
  };
}

}  // namespace vontrel::einvoice
