#pragma once
// Entries of the backup and restore commands: backups into folders and into
// Downloads, the dialogs that pick a folder or a backup file, reading a
// database out of a backup, restores and recovery. The work itself is the
// library's; the entries read the arguments and shape the replies.
#include "commands/call.hpp"

namespace vontrel::localdb {

using commands::CommandCall;

void backup_select_folder_entry(CommandCall call);
void backup_get_target_folders_entry(CommandCall call);
void backup_local_folders_entry(CommandCall call);
void backup_full_to_downloads_entry(CommandCall call);
void backup_unzip_sqlite_entry(CommandCall call);
void backup_save_before_restore_entry(CommandCall call);
void backup_select_restore_file_entry(CommandCall call);
void backup_release_restore_file_entry(CommandCall call);
void pos_db_restore_entry(CommandCall call);
void pos_db_restore_backup_bytes_entry(CommandCall call);
void pos_db_restore_backup_path_entry(CommandCall call);
void pos_db_recover_entry(CommandCall call);

}  // namespace vontrel::localdb
