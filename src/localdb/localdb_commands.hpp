#pragma once
// Entries of the local database commands: the front end's own SQL, the
// database's life cycle, the start-up migration, the templates and the
// product photo storage switch. The work itself is this library's; the
// entries read the arguments and shape the replies.
#include "commands/call.hpp"

namespace vontrel::localdb {

using commands::CommandCall;

void pos_db_query_entry(CommandCall call);
void pos_db_execute_entry(CommandCall call);
void pos_db_init_entry(CommandCall call);
void pos_db_exists_entry(CommandCall call);
void pos_db_check_entry(CommandCall call);
void pos_db_export_entry(CommandCall call);
void pos_db_delete_entry(CommandCall call);
void open_pos_db_once_entry(CommandCall call);
void pos_db_migration_entry(CommandCall call);
void pos_db_load_static_entry(CommandCall call);
void pos_db_blank_template_entry(CommandCall call);
void pos_db_set_product_image_storage_entry(CommandCall call);

}  // namespace vontrel::localdb
