/*
 * Reads the agent's settings out of the counter database and turns them into a configuration.
 * load_agent_config() opens the database read-only, read_settings_map() folds the rows into a map
 * under normalised keys, and first_setting() then picks each field from that map once the database
 * is closed. An empty optional means not set up, while an error means that the read itself failed.
 */
#include "roraru_agent/agent_config.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "roraru_agent/agent_paths.hpp"
#include "shared/ascii.hpp"
#include "shared/http_headers.hpp"
#include "shared/white_space.hpp"

#ifndef VONTREL_RORARU_DEFAULT_URL
#error "VONTREL_RORARU_DEFAULT_URL must be set by the build"
#endif

namespace vontrel::roraru_agent {
namespace {

// A text column, or none for NULL and the other storage classes.
std::optional<std::string> settings_text_column(const localdb::Statement& row, int index) {
  // SQLite types each value, not each column, so a CODE stored as the integer 12 must be told
  // apart here from the text "12".
  if (row.column_type(index) != localdb::ColumnType::text) return std::nullopt;
  return row.column_text(index);
}

Result<SettingsMap> read_settings_map(localdb::Connection& db) {
  auto statement = db.prepare("SELECT CODE, VALUE FROM setting_preference");
  if (!statement) return fail(fmt::format("read settings: {}", statement.error().message));
  SettingsMap settings;
  bool first = true;
  for (;;) {
    auto more = statement->step();
    if (!more) {
      // A failure on the first step means the query never started.
      return fail((first ? "query settings: " : "settings row: ") + more.error().message);
    }
    first = false;
    if (!*more) break;
    auto code = settings_text_column(*statement, 0);
    if (!code) return fail("settings row: CODE is not text");
    std::string value;
    // NULL leaves the value empty, which first_setting() passes over just like a missing key; a
    // number fails the whole read.
    if (!statement->column_is_null(1)) {
      auto text = settings_text_column(*statement, 1);
      if (!text) return fail("settings row: VALUE is neither text nor NULL");
      value = shared::text_trim_owned(*text);
    }
    // Assignment lets a later row replace an earlier one. Keys end up in lower case, so the names
    // passed to first_setting() must be lower case as well.
    settings[shared::ascii_lower(shared::trim(*code))] = std::move(value);
  }
  return settings;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string first_setting(const SettingsMap& settings, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    auto found = settings.find(std::string(key));
    if (found != settings.end() && !found->second.empty()) return found->second;
  }
  return {};
}

std::string_view built_in_center_url() { return VONTREL_RORARU_DEFAULT_URL; }

Result<std::optional<AgentConfig>> load_agent_config(std::chrono::milliseconds busy_timeout) {
  auto path = counter_db_path();
  if (!path) return std::optional<AgentConfig>();
  std::error_code error;
  // Checked ahead of the open, so that a missing file counts as not configured and not as an open
  // error.
  if (!std::filesystem::exists(*path, error)) return std::optional<AgentConfig>();

  auto db = open_counter_db(CounterDbMode::read_only, busy_timeout);
  if (!db) {
    if (db.error().refused) return fail(db.error().text);
    if (db.error().at_open) return fail(fmt::format("open {}: {}", path->string(), db.error().text));
    return fail(fmt::format("SQLite busy timeout: {}", db.error().text));
  }
  auto settings = read_settings_map(*db);
  // Closed before the result is looked at, so a failed read gives up the connection too.
  db->close();
  if (!settings) return std::unexpected(settings.error());

  // The template's own spellings of the center keys come first: a database
  // built from the template carries only those.
  const std::string database_mode = first_setting(*settings, {"g_ardenoaccdatabasein"});
  AgentConfig config;
  config.product_id = first_setting(*settings, {"g_productid", "productid"});
  config.counter_id = first_setting(*settings, {"g_counterid", "g_registerno", "counterid"});
  config.company_name = first_setting(*settings, {"g_companyname", "g_name"});
  config.pairing_key = first_setting(*settings, {"g_vontrelrorarupairingkey", "g_vontrelcenterpairingkey"});
  // Only "1" after trimming switches this on; "true" or "01" leaves the built-in server in use.
  const bool own_center = first_setting(*settings, {"g_vontrelownroraru", "g_vontrelowncenter"}) == "1";
  const std::string own_center_url = first_setting(*settings, {"g_vontrelroraruapiurl", "g_vontrelcenterapiurl"});

  if (database_mode != "6" || config.product_id.empty() || config.counter_id.empty() || config.company_name.empty() ||
      config.pairing_key.empty()) {
    return std::optional<AgentConfig>();
  }
  // The own server needs both the flag and an address; with the flag at "1" and no address, the
  // built-in one is used.
  config.roraru_url = without_trailing_slashes(
      own_center && !own_center_url.empty() ? own_center_url : std::string(built_in_center_url()));
  return std::optional<AgentConfig>(std::move(config));
}

}  // namespace vontrel::roraru_agent
