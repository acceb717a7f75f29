#pragma once
// Entries of the local database commands: the front end's own SQL, the
// database's life cycle, the start-up migration, the blank template and the
// product photo storage switch. The work itself is the local database's.
#include "commands/call.hpp"

namespace vontrel::commands {

void pos_db_query_entry(CommandCall call);
void pos_db_execute_entry(CommandCall call);
void pos_db_init_entry(CommandCall call);
void pos_db_exists_entry(CommandCall call);
void pos_db_check_entry(CommandCall call);
void pos_db_export_entry(CommandCall call);
void pos_db_delete_entry(CommandCall call);
void open_pos_db_once_entry(CommandCall call);
void pos_db_migration_entry(CommandCall call);
void pos_db_blank_template_entry(CommandCall call);
void pos_db_set_product_image_storage_entry(CommandCall call);

}  // namespace vontrel::commands
