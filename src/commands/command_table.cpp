// The table of the main dispatcher's commands. Binding a command is one line
// here: its exact name, its entry kind and its entry function (declared in
// the family's header). A command is listed only when its work exists.
#include <iterator>

#include "commands/app_commands.hpp"
#include "commands/backup_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/localdb_commands.hpp"
#include "commands/refusal_commands.hpp"

namespace vontrel::commands {

namespace {

constexpr auto inline_arm = EntryKind::inline_arm;
constexpr auto sync = EntryKind::sync;
constexpr auto async = EntryKind::async;
constexpr auto any_page = PageAccess::any_page;

const CommandBinding bindings[] = {
    // Application
    {"app_close_second_display", inline_arm, app_close_second_display_entry},
    {"app_get_launch_mode", inline_arm, app_get_launch_mode_entry, any_page},
    {"app_get_version", inline_arm, app_get_version_entry, any_page},
    {"app_quit", async, app_quit_entry},
    {"get_pos_db_path", inline_arm, get_pos_db_path_entry},

    // Local database
    {"open_pos_db_once", async, open_pos_db_once_entry},
    {"pos_db_blank_template", async, pos_db_blank_template_entry},
    {"pos_db_check", async, pos_db_check_entry},
    {"pos_db_delete", async, pos_db_delete_entry},
    {"pos_db_execute", async, pos_db_execute_entry},
    {"pos_db_exists", async, pos_db_exists_entry},
    {"pos_db_export", async, pos_db_export_entry},
    {"pos_db_init", async, pos_db_init_entry},
    {"pos_db_migration", async, pos_db_migration_entry},
    {"pos_db_query", async, pos_db_query_entry},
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

    // Not carried by this build: fixed refusals
    {"android_backup_database", async, android_backup_database_entry},
    {"ardenoacc_admin_password", async, ardenoacc_admin_password_entry},
    {"ardenoacc_optimize_database", async, ardenoacc_optimize_database_entry},
    {"ardenoacc_set_db_version", async, ardenoacc_set_db_version_entry},
    {"query_sy_profile_direct", async, query_sy_profile_direct_entry},
};

}  // namespace

std::span<const CommandBinding> command_table() { return bindings; }

}  // namespace vontrel::commands
