#include "app/program_context.hpp"

#include <utility>

#include "localdb/pos_db_connection.hpp"
#include "localdb/settings_store.hpp"
#include "platform/core/paths.hpp"
#include "shell/second_display_rules.hpp"

namespace vontrel::app {

namespace {

// A database that is not open yet, or has no settings table, leaves the
// defaults.
output::MessagingState::SettingsSource messaging_settings_source(localdb::LocalDb& local_db) {
  return [&local_db] {
    output::MessagingSettings settings;
    auto guard = localdb::hold_shared_connection(local_db);
    if (!guard) return settings;
    if (auto ca_file = localdb::setting_value(guard->connection(), output::smtp_ca_file_key))
      settings.smtp_ca_file = std::move(*ca_file);
    if (auto profile = localdb::setting_value(guard->connection(), output::chrome_user_data_dir_key))
      settings.chrome_user_data_dir = std::move(*profile);
    return settings;
  };
}

// The Firebird server's default login, with the password that the settings
// name in its place; a database that is not open, or a blank setting,
// leaves the default.
import_export::V5ImportState::LoginSource v5_login_source(localdb::LocalDb& local_db) {
  return [&local_db] {
    accounting::AccountingLoginDefaults login;
    auto guard = localdb::hold_shared_connection(local_db);
    if (!guard) return login;
    auto password = localdb::setting_value(guard->connection(), import_export::v5_database_password_key);
    if (password && !password->empty()) login.password = std::move(*password);
    return login;
  };
}

}  // namespace

ProgramContext::ProgramContext(shell::LaunchOptions options, std::vector<std::string> process_arguments)
    : launch(std::move(options), std::move(process_arguments)),
      local_db(launch.options().folder),
      payment_terminals(payments::program_terminal_environment()),
      ardeno_api(accounting::cloud_api::local_database_endpoint_source(local_db),
                 accounting::cloud_api::local_database_folder_source(local_db)),
      devices(devices::program_device_environment()),
      messaging(messaging_settings_source(local_db)),
      v5_import(v5_login_source(local_db)) {
  second_display.published = &api.published;
  // The shell's local data folder, and its resource folder: the ones the
  // GTK shell reports for this identifier.
  auto data = platform::user_data_dir();
  second_display.zoom_file = shell::second_display_zoom_path(
      data ? Result<std::filesystem::path>(*data / program_identifier) : std::unexpected(data.error()));
  auto resources = platform::executable_dir();
  second_display.resource_dir = resources ? *resources : std::filesystem::path(".");
}

void ProgramContext::register_state(StateRegistry& registry) {
  registry.add(shell_handle);
  registry.add(local_db);
  registry.add(template_staging);
  registry.add(api);
  registry.add(posting_batches);
  registry.add(payment_terminals);
  registry.add(ardeno_api);
  registry.add(*devices);
  registry.add(second_display_guard);
  registry.add(printing);
  registry.add(messaging);
  registry.add(v5_import);
}

}  // namespace vontrel::app
