#pragma once
// Which Firebird database a database-studio request works on: the one its
// accounting connection headers name, else the studio server's own database
// from its settings file, or a customer's database registered there under
// the request's product ID.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::studio {

// Where the studio server's settings come from. No address or path of a
// studio server is built into the program: when no settings file reads,
// `fallback_database` (a program setting, empty unless configured) stands
// in for the file's database.
struct StudioServerSettings {
  // Settings files tried in order; the first that exists and reads as UTF-8
  // text of at most 64 KiB is used, and its path names it in messages.
  std::vector<std::filesystem::path> candidate_files;
  std::string fallback_database;
};

// The program setting (setting_preference) holding the studio server's
// database string for when no settings file is found.
inline constexpr std::string_view studio_server_database_key = "g_studioServerDatabase";

// Read afresh for each request, so a changed file or setting counts at once.
using StudioSettingsSource = std::function<Result<StudioServerSettings>()>;

// The label of the settings text used when no candidate file reads.
inline constexpr std::string_view embedded_settings_label = "embedded static/corvane-server.ini";

// The candidate files: two beside the build's source folder (when the build
// names one), two in the program's resource folder (when known).
std::vector<std::filesystem::path> studio_settings_candidates(const std::optional<std::filesystem::path>& source_dir,
                                                              const std::optional<std::filesystem::path>& resource_dir);

// The trimmed value of `key` in the [server] section of an INI text (section
// and key names ignore ASCII case, the first match wins), or "".
std::string ini_value_get(std::string_view text, std::string_view key);

// The settings text and its label: the first readable candidate, else the
// stand-in built from `fallback_database`.
struct StudioSettingsText {
  std::string text;
  std::string label;
};
StudioSettingsText studio_settings_text(const StudioServerSettings& settings);

// An open connection to the request's database (see the header comment);
// the caller owns it. `login` gives the user and password that blank values
// fall back to. Failures are the texts the studio routes answer.
Result<Connection> customer_database_resolve(const StudioServerSettings& settings, const HeaderList& headers,
                                             const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::studio
