#pragma once
// The state one run of vontrel holds: one object per subsystem, built once
// the start-up knows the database folder and alive until the program ends.
// Command entries reach each object through the program's StateRegistry,
// routes get theirs as parameters of their add_routes, and the shell gets
// its launch state handed in. A test or a second program builds its own
// context, so nothing is shared through process-wide variables.
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/bill_posting/posting_batch.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/customers/date_of_birth.hpp"
#include "accounting/loyalty/keyed_locks.hpp"
#include "devices/device_environment.hpp"
#include "devices/second_display_routes.hpp"
#include "accounting/stock_items/udf_fields.hpp"
#include "http_api/api_state.hpp"
#include "import_export/v5_database.hpp"
#include "import_export/qoh_jobs.hpp"
#include "localdb/local_db.hpp"
#include "localdb/template_staging.hpp"
#include "payments/gateway_state.hpp"
#include "output/messaging_state.hpp"
#include "output/printing_state.hpp"
#include "payments/terminal_environment.hpp"
#include "shared/state_registry.hpp"
#include "shell/app_handle.hpp"
#include "shell/launch.hpp"
#include "shell/second_display_window.hpp"

namespace vontrel::app {

// The shell's identifier; it names the per-user data folder.
inline constexpr const char* program_identifier = "com.lumacrest.vontrel.desktop";

class ProgramContext {
 public:
  // `options`: the launch options with the prepared database folder;
  // `process_arguments` with the program name.
  ProgramContext(shell::LaunchOptions options, std::vector<std::string> process_arguments);
  ProgramContext(const ProgramContext&) = delete;
  ProgramContext& operator=(const ProgramContext&) = delete;

  // Registers every object that command entries reach by type.
  void register_state(StateRegistry& registry);

  shell::LaunchState launch;
  // The application handle of command entries; the shell's own entries
  // reach its windows through it once the set-up hook has attached them.
  shell::ShellAppHandle shell_handle{launch};
  localdb::LocalDb local_db;
  // Template staging's save lock and the receipt master database it syncs.
  localdb::TemplateStaging template_staging;
  http_api::ApiState api;
  accounting::bill_posting::PostingBatchRegistry posting_batches;
  // The accounting login that blank connection headers fall back to.
  accounting::AccountingLoginDefaults accounting_login;
  // The accounting databases known to hold the customers' date-of-birth
  // column, remembered for the life of the program.
  accounting::customers::UdfDobColumn customer_dob_column;
  // The accounting databases whose user-defined stock item columns were
  // found in order, so the item reads and writes check them only once.
  accounting::stock_items::UdfFieldsOnce stock_item_udf_fields;
  // The serial port folder and clock of the payment terminals.
  payments::TerminalEnvironment payment_terminals;
  // The accounting cloud API client: its endpoint from the local database's
  // settings, its request log beside that database.
  accounting::cloud_api::ArdenoApi ardeno_api;
  // The loyalty routes' in-process locks (voucher batch saves, free QR
  // voucher issues).
  accounting::loyalty::LoyaltyState loyalty;
  // The folder the program reads its resource files from, once the shell
  // knows it (before the API server starts).
  std::optional<std::filesystem::path> resource_dir;
  // The gateway routes' nonce and trace counters and the dialogs of the H2H
  // key tools.
  payments::GatewayState payment_gateways;
  // The counter's devices: ports, smart cards, uploads, the export folder.
  std::unique_ptr<devices::DeviceEnvironment> devices;
  // The second display's state channel and what its routes serve; the
  // opening guard of its window.
  devices::SecondDisplay second_display;
  shell::SecondDisplayOpenGuard second_display_guard;
  // The print spooler the user's settings name, and the PDF save dialog.
  output::PrintingState printing;
  // The e-mail and WhatsApp commands' settings from the local database.
  output::MessagingState messaging;
  // The login of the previous version's database files, its password from
  // the local database's settings.
  import_export::V5ImportState v5_import;
  // The balance exports' quantity-on-hand jobs, polled and cancelled
  // through /export_excel_data while their export runs.
  import_export::QohJobTable qoh_jobs;
};

}  // namespace vontrel::app
