/*
 * Turns the active database into two template files, a demo that keeps its data and a blank one
 * for a new counter. A run takes the save lock, makes both copies in a randomly named folder
 * inside the templates folder while holding the shared connection, cleans each copy through a
 * connection of its own and finally renames them over the targets. A failure before the renames
 * leaves the existing templates untouched, and the folder is removed when the run ends. Folders
 * left by a process that stopped midway are cleared by template_staging_leftovers_clean, which
 * spares those whose owner mark is still held.
 */
#include "localdb/template_staging.hpp"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <cstdlib>
#include <exception>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "localdb/backup_archive.hpp"
#include "localdb/backup_io.hpp"
#include "localdb/backup_leftovers.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/bill_renumber_steps.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_export.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/product_images.hpp"
#include "localdb/receipt_formats_sync.hpp"
#include "localdb/template_scrub.hpp"
#include "localdb/templates.hpp"
#include "platform/core/environment.hpp"
#include "platform/core/files.hpp"
#include "platform/core/owner_mark.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/temp_files.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr int staging_open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Holds the save lock; a run that ends by an exception poisons it, since the
// templates folder may be left half-way.
class SaveLockHold {
 public:
  // Remembers how many exceptions are already in flight, so a hold created during some other
  // unwinding does not take that exception for its own.
  explicit SaveLockHold(TemplateStaging& staging)
      : staging_(staging), lock_(staging.save_lock), exceptions_(std::uncaught_exceptions()) {}
  ~SaveLockHold() {
    // Runs before the members are destroyed, so the flag is set while the lock is still held and
    // the next run to get the lock sees it. A failure returned as a Result is no exception and
    // does not poison.
    if (std::uncaught_exceptions() > exceptions_) staging_.save_lock_poisoned = true;
  }
  SaveLockHold(const SaveLockHold&) = delete;
  SaveLockHold& operator=(const SaveLockHold&) = delete;

 private:
  TemplateStaging& staging_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

constexpr std::string_view staging_folder_prefix = ".tmp";
constexpr std::size_t staging_folder_random_length = 6;
constexpr std::string_view staging_folder_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The mark (owner_mark.hpp) the staging process holds in its folder, so
// that a later start removes only folders whose staging has ended. Its name
// carries the process id for whoever looks into the folder.
constexpr std::string_view staging_owner_prefix = ".owner-";

// ".tmp" and six random letters and digits.
Result<std::string> staging_folder_name() {
  unsigned char bytes[staging_folder_random_length];
  // RAND_bytes returns 1 on success; with another result the bytes must not be used, so no name is
  // made.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("no random source");
  std::string name(staging_folder_prefix);
  // The alphabet has 62 characters, so the remainder is a valid index for every byte: byte 65
  // gives 65 % 62 = 3, the letter D.
  for (unsigned char b : bytes) name += staging_folder_alphabet[b % staging_folder_alphabet.size()];
  return name;
}

// Must accept exactly what staging_folder_name makes, as a match may lead to removal of the
// folder. For example .tmpA1b2C3 matches, .tmpA1b2C is too short and .tmpA1-b2C has a character
// outside the alphabet.
bool is_staging_folder_name(std::string_view name) {
  if (!name.starts_with(staging_folder_prefix)) return false;
  name.remove_prefix(staging_folder_prefix.size());
  return name.size() == staging_folder_random_length &&
         name.find_first_not_of(staging_folder_alphabet) == std::string_view::npos;
}

// Whether a process that still runs is staging into the folder.
bool staging_folder_owned(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (leftover_owner(it->path().filename().native(), staging_owner_prefix, {""}) &&
        platform::owner_mark_held(it->path()))
      return true;
  }
  // A folder without a mark also ends here, such as one whose process stopped between creating the
  // folder and marking it.
  return false;
}

// Removes the staging folder with whatever it holds when the run ends.
struct StagingFolderRemoval {
  fs::path folder;
  // The empty path is guarded so that no removal is tried without a folder. The result is dropped
  // because a destructor has no way to report it; what remains can be taken by the leftovers
  // cleaning of a later start.
  ~StagingFolderRemoval() {
    if (!folder.empty()) (void)platform::remove_folder_tree(folder);
  }
};

// The format is read at run time, so the compiler does not check it: it may hold one {} for the
// error text. A second one would make fmt throw, and an exception during staging poisons the save
// lock.
Result<void> with_context(Result<void> done, std::string_view format) {
  if (done) return done;
  return fail(fmt::format(fmt::runtime(format), done.error().message));
}

// One fixed statement batch of a copy's cleaning and the text of its failure.
struct CleaningStep {
  // May hold several statements, which run in the order written.
  const char* sql;
  // A format for with_context, with one {} for the SQLite error.
  const char* failure;
};

Result<void> cleaning_steps_run(Connection& db, std::span<const CleaningStep> steps) {
  // Stops at the first failing batch. There is no transaction around the batches, so earlier ones
  // stay applied; that does no harm, because the caller gives up the whole copy.
  for (const CleaningStep& step : steps)
    if (auto done = with_context(db.exec(step.sql), step.failure); !done) return done;
  return {};
}

// Only the two standard login accounts with their rights, and only the cash
// and DuitNow collection methods, cash the default.
constexpr CleaningStep blank_account_steps[] = {
    {"DELETE FROM users WHERE UPPER(TRIM(COALESCE(userId, ''))) NOT IN ('ADMIN', 'CASHIER');"
     "DELETE FROM user_right WHERE useruuid IS NULL OR useruuid NOT IN (SELECT useruuid FROM users WHERE "
     "useruuid IS NOT NULL);",
     "Failed to reset blank template users: {}"},
    {"DELETE FROM payments WHERE UPPER(TRIM(COALESCE(type, ''))) <> 'CASH' AND "
     "UPPER(TRIM(COALESCE(payment_name, ''))) <> 'CASH' AND LOWER(COALESCE(type, '')) NOT LIKE "
     "'%duitnow%' AND LOWER(COALESCE(payment_name, '')) NOT LIKE '%duitnow%';"
     "DELETE FROM payment_property WHERE COALESCE(id, '') <> 'gateway:H2H DuitNow' AND (id IS NULL OR "
     "CAST(id AS TEXT) NOT IN (SELECT CAST(id AS TEXT) FROM payments));"
     "UPDATE payments SET isDefault = CASE WHEN id = (SELECT id FROM payments WHERE "
     "UPPER(TRIM(COALESCE(type, ''))) = 'CASH' OR UPPER(TRIM(COALESCE(payment_name, ''))) = 'CASH' "
     "ORDER BY seq, id LIMIT 1) THEN 1 ELSE 0 END;",
     "Failed to reset blank template payments: {}"},
};

// Modules off, the configurable sync settings back to their first state,
// and the resulting values made the defaults.
constexpr CleaningStep blank_setting_steps[] = {
    {"UPDATE setting_preference SET VALUE = '2' WHERE CODE IN ('g_applyTax', 'g_applyEinvoice') OR "
     "(LOWER(TRIM(COALESCE(subGroup, ''))) = 'modules' AND LOWER(TRIM(COALESCE(inputType, ''))) IN "
     "('moduleswitch', 'yesnoswitch.svelte'))",
     "Failed to disable modules in blank SQLite template: {}"},
    {"UPDATE setting_preference SET VALUE = CASE WHEN CODE IN ('g_syncPromotionDiscount', "
     "'g_syncMixNMatch', 'g_syncBuy1Free', 'g_syncUsers', 'g_syncTouchPanel') THEN '1' ELSE '0' END "
     "WHERE CODE IN ('g_syncPromotionDiscount', 'g_syncMixNMatch', 'g_syncBuy1Free', 'g_syncUsers', "
     "'g_syncTouchPanel', 'g_allowUploadPromotionDiscountAsMaster', 'g_allowUploadMixNMatchAsMaster', "
     "'g_allowUploadBuy1FreeAsMaster', 'g_allowUploadUsersAsMaster', 'g_allowUploadTouchPanelAsMaster')",
     "Failed to reset configurable sync settings in blank SQLite template: {}"},
    {"UPDATE setting_preference SET default_value = VALUE",
     "Failed to finalize setting defaults in blank SQLite template: {}"},
};

// Report designs must find their printers on the counter that receives the
// template; barcode labels keep their printer and driver-specific paper.
Result<void> report_printers_reset(Connection& db) {
  // A missing paper size falls to the receipt printer, since a comparison with NULL is not true
  // and CASE goes to ELSE. So ' a4 ' gets the A4 printer, while '80mm' and NULL get the receipt
  // printer. A missing report type counts as not being a label and is reset as well.
  return db.exec(
      "UPDATE report_choice SET printer_choice = CASE WHEN UPPER(TRIM(paper_size)) IN ('A4', 'A5') THEN "
      "'<Default A4 Printer>' ELSE '<Default Receipt Printer>' END WHERE UPPER(TRIM(COALESCE(report_type, ''))) <> "
      "'LABEL';");
}

Result<void> database_filename_set(Connection& db, std::string_view create_failure, std::string_view set_failure) {
  const std::vector<ParamValue> value{std::string(template_accounting_db_filename)};
  // Two statements are needed: the insert supplies the row where it is missing and is passed over
  // where it would break a uniqueness rule, and the update then sets the value, also in a row
  // whose code is written in other letter case.
  if (auto done = execute_with_values(
          db,
          "INSERT OR IGNORE INTO setting_preference (CODE, VALUE, CATEGORY, caption) VALUES "
          "('g_ardenoaccDbFilename', ?1, 'HIDDEN', 'Database File Name')",
          value);
      !done)
    return with_context(std::move(done), create_failure);
  return with_context(
      execute_with_values(
          db, "UPDATE setting_preference SET VALUE = ?1 WHERE CODE = 'g_ardenoaccDbFilename' COLLATE NOCASE", value),
      set_failure);
}

// Opens a copy for cleaning: its own connection, the usual set-up and a
// rollback journal, so the finished file is a single file.
Result<Connection> copy_open(const fs::path& path, std::string_view open_failure, std::string_view journal_failure) {
  // Plain open: a template staging's copy.
  auto db = Connection::open(path.native(), staging_open_flags);
  // This format takes two values, the path and then the error, unlike the one for the journal
  // failure, which takes just the error.
  if (!db) return fail(fmt::format(fmt::runtime(open_failure), path_text(path), db.error().message));
  if (auto set = pos_db_pragmas(*db); !set) return std::unexpected(set.error());
  // WAL mode is stored in the database file, so a copy of a WAL database would open in that mode
  // again. With a rollback journal, no -wal file has to move along when the copy is renamed.
  if (auto done = with_context(db->exec("PRAGMA journal_mode = DELETE;"), journal_failure); !done)
    return std::unexpected(done.error());
  return std::move(*db);
}

// Works on the staged copy, never on the active database. Any error ends the cleaning and the copy
// is thrown away with its folder. The scrub comes last and opens its own transaction, so no
// earlier step may leave one open.
Result<void> demo_copy_clean(const fs::path& path) {
  auto db = copy_open(path, "Failed to open demo SQLite template {}: {}",
                      "Failed to set demo template journal mode: {}");
  if (!db) return std::unexpected(db.error());
  if (auto done = with_context(report_printers_reset(*db), "Failed to reset demo template report printers: {}"); !done)
    return done;
  if (auto done = with_context(template_pin_cleanup(*db), "Failed to reset demo template PIN login: {}"); !done)
    return done;
  if (auto done = database_filename_set(*db, "Failed to create database filename setting in demo SQLite template: {}",
                                        "Failed to set database filename in demo SQLite template: {}");
      !done)
    return done;
  return with_context(template_secrets_scrub(*db), "Failed to clear secrets in demo SQLite template: {}");
}

// Tables emptied in the blank copy, in this order; a table the copy lacks
// is passed over.
constexpr std::string_view blank_emptied_tables[] = {"sl_cs",
                                                     "sl_csdtl",
                                                     "cb_hd",
                                                     "cb_dt",
                                                     "customers",
                                                     "log_audit",
                                                     "numbering",
                                                     "payment_received",
                                                     "tax",
                                                     "sltax_list",
                                                     "st_group",
                                                     "st_item",
                                                     "st_item_uom",
                                                     "st_item_price",
                                                     "st_item_barcode",
                                                     "st_location",
                                                     "cache_pos_cart",
                                                     "st_tr_sn",
                                                     "sl_cs_so",
                                                     "sl_csdtl_so",
                                                     "payment_received_so",
                                                     "ntt_transc",
                                                     "cb_countedcash",
                                                     "submitted_conso",
                                                     "tenant_log",
                                                     "tenant_document_log",
                                                     "touch_button",
                                                     "touch_group",
                                                     "mixnmatch_dt",
                                                     "mixnmatch_hd",
                                                     "st_group_pricetag_disc_dt",
                                                     "st_group_pricetag_disc_hd",
                                                     "buy1free1_dt",
                                                     "buy1free1_hd",
                                                     "st_item_category",
                                                     "st_item_picture",
                                                     "st_item_tpldtl",
                                                     "st_item_tpl",
                                                     "st_category",
                                                     "st_project",
                                                     "ph_pqdtl",
                                                     "ph_pq",
                                                     "member_renewals",
                                                     "member_voucher",
                                                     "calendar_booking",
                                                     "calendar_special_off",
                                                     "calendar_special_work",
                                                     "calendar_holiday",
                                                     "lost_and_found",
                                                     "payment_type_change_log",
                                                     "ntt_terminal_log",
                                                     "log_delete_data",
                                                     "sync_queue",
                                                     "vontrel_roraru_applied",
                                                     "v5_import_map",
                                                     "touch_button_template",
                                                     "fnb_stock_item_template",
                                                     "fnb_stock_item_package_group",
                                                     "fnb_selection_template_item",
                                                     "fnb_selection_template",
                                                     "fnb_item_availability",
                                                     "fnb_table_order_draft",
                                                     "fnb_takeaway_order",
                                                     "fnb_kitchen_order_log",
                                                     "st_pricetag",
                                                     "member_pricetag",
                                                     "sltax",
                                                     "calendar_type",
                                                     "calendar_hours",
                                                     "tenant_mall",
                                                     "scale_rongta",
                                                     "fnb_kitchen_printer"};

// The dining tables keep their numbers and layout, not their last service.
Result<void> dining_tables_reset(Connection& db) {
  auto exists = fnb_table_exists(db);
  if (!exists) return fail(fmt::format("Failed to check blank template tables: {}", exists.error().message));
  // A copy without dining tables is complete as it is.
  if (!*exists) return {};
  // Separate statements, because SQLite rejects a whole UPDATE when one of its columns is unknown.
  // A copy that lacks service_started_at still gets its status and qr_token reset, and just the
  // statement naming the missing column is passed over.
  for (const char* sql : {"UPDATE fnb_table SET status = 'idle', qr_token = ''",
                          "UPDATE fnb_table SET service_started_at = ''", "UPDATE fnb_table SET qr_issued_at = ''"}) {
    auto done = db.exec(sql);
    if (!done && done.error().message.find("no such column") == std::string::npos)
      return fail(fmt::format("Failed to reset blank template tables: {}", done.error().message));
  }
  return {};
}

// The order of the steps carries the result: defaults are restored first, then single settings are
// overridden, then the values reached become the new defaults, and the secrets are cleared after
// that. Moving the restore further down would undo the overrides. The deletes and single updates
// whose result is dropped are best effort, while the other steps end the run on failure.
Result<void> blank_copy_clean(const fs::path& path) {
  auto db = copy_open(path, "Failed to open temporary blank SQLite template {}: {}",
                      "Failed to set blank template journal mode: {}");
  if (!db) return std::unexpected(db.error());
  if (auto done = with_context(report_printers_reset(*db), "Failed to reset blank template report printers: {}"); !done)
    return done;
  if (auto done = with_context(template_pin_cleanup(*db), "Failed to reset blank template PIN login: {}"); !done)
    return done;
  // Settings without a default keep the value they had in the active database, unless a later step
  // changes them.
  if (auto done = with_context(
          db->exec("UPDATE setting_preference SET VALUE = default_value WHERE default_value IS NOT NULL"),
          "Failed to restore setting defaults in blank SQLite template: {}");
      !done)
    return done;
  // A table this copy lacks, or one a trigger guards, does not stop the run.
  for (std::string_view table : blank_emptied_tables) (void)db->exec(fmt::format("DELETE FROM {}", table));
  // fnb_table is not among the emptied tables, so its rows survive and need this reset of their
  // service state.
  if (auto done = dining_tables_reset(*db); !done) return done;
  // Accounts and payments go before the rows that refer to them, so rights and gateway properties
  // are matched against what is left. If two cash methods remain, id 3 with seq 2 and id 5 with
  // seq 1, the lower seq wins: id 5 becomes the default and every other row gets 0. With no cash
  // method left, no row is the default.
  if (auto done = cleaning_steps_run(*db, blank_account_steps); !done) return done;
  (void)db->exec("UPDATE setting_preference SET VALUE = '' WHERE CODE = 'g_productId'");
  (void)db->exec("DELETE FROM company_profile");
  (void)db->exec("UPDATE setting_preference SET VALUE = '[300-C0001]' WHERE CODE = 'g_defaultCustomerCode'");
  // Has to come after the defaults were restored, which could overwrite the name, and before the
  // setting steps, which copy it into default_value as well.
  if (auto done = database_filename_set(*db, "Failed to create database filename setting in blank SQLite template: {}",
                                        "Failed to set database filename in blank SQLite template: {}");
      !done)
    return done;
  // Module switches are set to '2' and sync settings to '1' or '0' first; the last batch then
  // copies VALUE into default_value for all settings. A later restore of the defaults therefore
  // gives this blank state and not the values of the counter the copy came from.
  if (auto done = cleaning_steps_run(*db, blank_setting_steps); !done) return done;
  // Runs after the defaults were rewritten, so it empties a secret in both VALUE and
  // default_value. It has committed by the time it returns, which the VACUUM below needs, as
  // SQLite refuses to vacuum inside a transaction.
  if (auto done = with_context(template_secrets_scrub(*db), "Failed to clear secrets in blank SQLite template: {}");
      !done)
    return done;
  (void)db->exec("VACUUM;");
  return {};
}

// Steps under the shared connection's lock: compaction, both copies and the
// receipt sync.
Result<void> active_database_copy(LocalDb& local_db, const TemplateStaging& staging, const fs::path& database,
                                  const fs::path& demo_copy, const fs::path& blank_copy) {
  // Released when this function returns, so the slower cleaning of the copies does not keep others
  // from the shared connection.
  auto guard = hold_shared_connection(local_db);
  if (!guard) return std::unexpected(guard.error());
  Connection& db = guard->connection();
  if (auto done = pos_db_vacuum(db); !done) return done;
  if (auto done = sqlite_online_backup(db, "main", demo_copy); !done)
    return fail(fmt::format("Failed to save demo SQLite template {}: {}", path_text(demo_copy), done.error().message));
  // Must follow the backup, which writes the whole demo file and would replace photos added
  // earlier. The blank copy gets no photos.
  if (auto done = product_images_copy_to_template(db, demo_copy); !done)
    return fail(fmt::format("Failed to save demo product photos: {}", done.error().message));
  if (auto done = sqlite_online_backup(db, "main", blank_copy); !done)
    return fail(
        fmt::format("Failed to prepare blank SQLite template {}: {}", path_text(blank_copy), done.error().message));
  // Checked before the sync starts, so that the active database is never handed to it as its own
  // target.
  if (database_path_key(staging.receipt_master_path) == database_path_key(database))
    return fail("Receipt sync target is the active SQLite database.");
  // A failed sync fails the whole staging: both copies exist by now, but they are discarded and
  // the existing templates stay.
  auto synced = receipt_formats_sync(db, staging.receipt_master_path);
  if (!synced) return std::unexpected(synced.error());
  return {};
}

Result<StagedTemplates> templates_stage_locked(LocalDb& local_db, TemplateStaging& staging) {
  const fs::path database = pos_db_path(local_db);
  const fs::path templates = sqlite_templates_folder(pos_db_folder(local_db));
  auto demo_target = sqlite_template_path(templates, demo_template_name);
  if (!demo_target) return std::unexpected(demo_target.error());
  auto blank_target = sqlite_template_path(templates, blank_template_name);
  if (!blank_target) return std::unexpected(blank_target.error());

  std::error_code ec;
  // With the error_code form, a path that cannot be examined also gives false and is refused like
  // a missing file.
  if (!fs::exists(database, ec))
    return fail(fmt::format("Current SQLite database does not exist: {}", path_text(database)));
  // Both targets are compared by key before anything is created, so a refusal leaves no folder
  // behind.
  const std::string database_key = database_path_key(database);
  for (const fs::path* target : {&*demo_target, &*blank_target}) {
    if (database_path_key(*target) == database_key)
      return fail(fmt::format("Refusing to save template over the active SQLite database: {}", path_text(*target)));
  }

  auto name = staging_folder_name();
  if (!name) return fail(fmt::format("Failed to stage SQLite templates: {}", name.error().message));
  // Placed inside the templates folder so that the final renames stay within one folder tree; a
  // rename cannot move a file to another file system.
  const fs::path folder = templates / *name;
  if (auto created = platform::create_new_folder(folder); !created)
    return fail(fmt::format("Failed to stage SQLite templates: {}", created.error().message));
  // Held until the folder is gone.
  platform::OwnerMark mark;
  // Declared after the mark and so destroyed before it: the folder disappears while the mark is
  // still held, and a cleaning run elsewhere does not see it as abandoned. It also stands before
  // the mark is created, so a failure there removes the new folder.
  StagingFolderRemoval removal{folder};
  {
    // The name joins the prefix, the process id and the time in nanoseconds, for example
    // .owner-4711-1700000000000000000.
    const fs::path owner = folder / fmt::format("{}{}-{}", staging_owner_prefix, platform::current_process_id(),
                                                unix_time_nanos());
    auto marked = platform::owner_mark_create(owner);
    if (!marked) return fail(fmt::format("Failed to stage SQLite templates: {}", marked.error().message));
    mark = std::move(*marked);
  }
  const fs::path demo_copy = folder / "demo.sqlite";
  const fs::path blank_copy = folder / "blank.sqlite";

  // A refusal at this step ends the run before the active database is compacted or copied.
  if (auto step = restore_step(local_db.file_steps, "staging: copy the active database"); !step)
    return std::unexpected(step.error());
  if (auto done = active_database_copy(local_db, staging, database, demo_copy, blank_copy); !done)
    return std::unexpected(done.error());
  // Both copies are cleaned before either is renamed, so a template with its secrets still inside
  // does not reach its final place.
  if (auto done = demo_copy_clean(demo_copy); !done) return std::unexpected(done.error());
  if (auto done = blank_copy_clean(blank_copy); !done) return std::unexpected(done.error());

  // Renaming replaces an existing template of that name, so the old file stays in place until the
  // finished one takes over.
  fs::rename(demo_copy, *demo_target, ec);
  if (ec) return fail(fmt::format("Failed to save demo SQLite template {}: {}", path_text(*demo_target), ec.message()));
  // The demo template has already been replaced at this point; an error here keeps the previous
  // blank template beside the new demo.
  fs::rename(blank_copy, *blank_target, ec);
  if (ec)
    return fail(fmt::format("Failed to save blank SQLite template {}: {}", path_text(*blank_target), ec.message()));
  return StagedTemplates{*demo_target, *blank_target};
}

}  // namespace

// A configured path wins, but an empty variable counts as unset. With the home folder /home/pos
// the fallback is /home/pos/lumacrest/vontrel7-fb/vontrel-0001.sqlite. Without a home folder the
// result is an empty path.
fs::path receipt_master_path_setting() {
  if (auto configured = platform::environment_variable(receipt_master_variable); configured && !configured->empty())
    return fs::path(*configured);
  auto home = platform::home_dir();
  if (!home) return {};
  return *home / "lumacrest" / "vontrel7-fb" / "vontrel-0001.sqlite";
}

// Collects the abandoned folders first and removes them afterwards, so the directory is not
// changed while it is being read. A templates folder that does not exist sets the error code, and
// nothing is done. Folders that cannot be removed are passed over silently.
void template_staging_leftovers_clean(const fs::path& templates_folder) {
  std::error_code ec;
  fs::directory_iterator it(templates_folder, ec);
  std::vector<fs::path> ended;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    // A link of that name is not a staging folder; its target stays.
    if (is_staging_folder_name(it->path().filename().native()) && it->is_directory(kind) && !it->is_symlink(kind) &&
        !staging_folder_owned(it->path()))
      ended.push_back(it->path());
  }
  for (const fs::path& folder : ended) (void)platform::remove_folder_tree(folder);
}

Result<StagedTemplates> sqlite_templates_stage(LocalDb& local_db, TemplateStaging& staging) {
  // Refuses at once, without waiting for a run that is still going on.
  if (staging.save_lock_poisoned) return fail(template_save_lock_poisoned_text);
  SaveLockHold hold(staging);
  // Asked again under the lock, because the run this one waited for may have ended by an exception
  // and poisoned it meanwhile.
  if (staging.save_lock_poisoned) return fail(template_save_lock_poisoned_text);
  return templates_stage_locked(local_db, staging);
}

Result<bool> fnb_table_exists(Connection& db) {
  return query_exists(db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='fnb_table')", {});
}

// Takes PIN login out of a copy. Without a pinHash column nothing is changed, not even the two PIN
// settings.
Result<void> template_pin_cleanup(Connection& db) {
  auto has_pin = query_exists(
      db, "SELECT EXISTS(SELECT 1 FROM pragma_table_info('users') WHERE name = 'pinHash' COLLATE NOCASE)", {});
  if (!has_pin) return std::unexpected(has_pin.error());
  if (!*has_pin) return {};
  // Triggers and index go first, as SQLite refuses to drop a column they still use. secure_delete
  // has the removed hashes overwritten in the file. Dropping _vontrel_startup takes away the
  // recorded migration version, so a database made from the template is not mistaken for one
  // already migrated.
  return db.exec("PRAGMA secure_delete = ON;"
                 "DROP TRIGGER IF EXISTS users_check_pin_prefix_insert;"
                 "DROP TRIGGER IF EXISTS users_check_pin_prefix_update;"
                 "DROP TRIGGER IF EXISTS users_clear_pin_on_identity_change;"
                 "DROP INDEX IF EXISTS idx_users_pin_hash;"
                 "ALTER TABLE users DROP COLUMN pinHash;"
                 "DELETE FROM setting_preference WHERE CODE IN ('g_enablePinLogin', 'g_pinLoginByDefault');"
                 "DROP TABLE IF EXISTS _vontrel_startup;");
}

}  // namespace vontrel::localdb
