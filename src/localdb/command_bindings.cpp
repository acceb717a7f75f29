// Binding a command is one line here: its exact name, its entry kind and its
// entry function. A command is listed only when its work exists.
#include "localdb/command_bindings.hpp"

#include "localdb/backup_commands.hpp"
#include "localdb/cimb_payments.hpp"
#include "localdb/bill_maintenance_commands.hpp"
#include "localdb/localdb_commands.hpp"
#include "localdb/template_commands.hpp"

namespace vontrel::localdb {

namespace {

using commands::CommandBinding;
// Holds the table that connects command names to the functions that run them, and hands it out as
// a read-only view for a dispatcher to use. Nothing is looked up or run here. The entry functions
// come from the included command headers, so a new row also needs its header.
constexpr auto sync = commands::EntryKind::sync;
// These two short names keep each table row on one line. The kind is chosen per command and not
// per group: the backup rows below mix both.
constexpr auto async = commands::EntryKind::async;

// The name is the string a caller passes to the dispatcher, so changing it breaks callers even
// though the code still compiles. The array has static storage and is never modified, which lets
// views of it outlive any call.
const CommandBinding bindings[] = {
    // The database, its SQL, migrations and templates
    {"open_pos_db_once", async, open_pos_db_once_entry},
    {"pos_db_blank_template", async, pos_db_blank_template_entry},
    {"pos_db_check", async, pos_db_check_entry},
    {"pos_db_delete", async, pos_db_delete_entry},
    {"pos_db_execute", async, pos_db_execute_entry},
    {"pos_db_exists", async, pos_db_exists_entry},
    {"pos_db_export", async, pos_db_export_entry},
    {"pos_db_init", async, pos_db_init_entry},
    {"pos_db_load_static", async, pos_db_load_static_entry},
    {"pos_db_migration", async, pos_db_migration_entry},
    {"pos_db_original_receipt_formats", async, pos_db_original_receipt_formats_entry},
    {"pos_db_query", async, pos_db_query_entry},
    {"pos_db_record_cimb_payments", async, pos_db_record_cimb_payments_entry},
    {"pos_db_replace_report_designs", async, pos_db_replace_report_designs_entry},
    {"pos_db_save_templates", async, pos_db_save_templates_entry},
    {"pos_db_set_product_image_storage", async, pos_db_set_product_image_storage_entry},

    // Backups, restores and recovery
    {"backup_full_to_downloads", async, backup_full_to_downloads_entry},
    {"backup_get_target_folders", sync, backup_get_target_folders_entry},
    {"backup_local_folders", async, backup_local_folders_entry},
    {"backup_release_restore_file", sync, backup_release_restore_file_entry},
    {"backup_save_before_restore", sync, backup_save_before_restore_entry},
    {"backup_select_folder", sync, backup_select_folder_entry},
    {"backup_select_restore_file", sync, backup_select_restore_file_entry},
    {"backup_unzip_sqlite", sync, backup_unzip_sqlite_entry},
    {"pos_db_recover", async, pos_db_recover_entry},
    {"pos_db_restore", async, pos_db_restore_entry},
    {"pos_db_restore_backup_bytes", async, pos_db_restore_backup_bytes_entry},
    {"pos_db_restore_backup_path", async, pos_db_restore_backup_path_entry},

    // Bill maintenance
    {"pos_db_change_bill_number", async, pos_db_change_bill_number_entry},
    {"pos_db_change_project_code", async, pos_db_change_project_code_entry},
    {"pos_db_repair_duplicate_bills", async, pos_db_repair_duplicate_bills_entry},
};

}  // namespace

// The span takes its length from the array, so added rows are included without a count to update.
// It owns nothing and copies nothing.
std::span<const CommandBinding> command_bindings() { return bindings; }

}  // namespace vontrel::localdb
