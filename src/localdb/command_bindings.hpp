#pragma once
// The local database library, in the order a run's data flows through it.
// Open first: local_db.hpp, then pos_db_connection.hpp (lock order, contracts).
//   pos_db_paths, pos_db_create, database_project: which file, made or checked
//   sqlite, pos_db_connection, test_connection: the one shared connection
//   shop_database_open, shop_file_record, wal_log_reading,
//   rollback_journal_reading, journal_mark_vfs, kept_copies,
//   kept_copies_made, file_steps, database_file_names: every opening of the
//   shop's file, by the program and the center agent: the shop's own log
//   told by the record beside the file, its own journal by the mark its
//   writer left in it, each opened as SQLite opens it, companion files that
//   are not its own judged on a copy and set aside, a damaged file not
//   opened, a dated copy kept (the recovery keeps its copies the same way)
//   shop_open_state, shop_open_settling, shop_open_copying,
//   shop_open_checks, shop_open_judging, shop_open_watch: the rooms of that
//   opening (shop_open_state.hpp tells how a start flows through them)
//   startup_migrations, settings_store: the schema brought up, settings read
//   pos_db_sql, localdb_commands, entry_replies: the front end's SQL and commands
//   product_images: photos in their own file, attached to the connection
//   local_backup, backup_archive, auto_backup, backup_io: backups written
//   backup_reader, backup_restore, backup_restore_work, database_file_lock,
//   backup_leftovers, pos_db_recovery, pos_db_export: restores and recovery
//   templates, template_scrub, template_staging, original_receipt_formats,
//   report_designs, receipt_formats_sync, template_commands: templates, designs
//   bill_maintenance_commands, bill_number_change, project_code_change,
//   bill_duplicate_repair, bill_renumber_guards, bill_renumber_steps,
//   cimb_payments: changes to stored bills
//   backup_commands, file_dialog, command_bindings (this file): what the
//   program binds
//
// The commands of the local database, as the program composes them into its
// dispatcher's table.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::localdb {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::localdb
