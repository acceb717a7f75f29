#pragma once
// Commands this build does not carry: each reads its arguments (so a wrong
// argument is still reported as such) and then refuses with its fixed text.
#include "commands/call.hpp"

namespace vontrel::commands {

void android_backup_database_entry(CommandCall call);
void query_sy_profile_direct_entry(CommandCall call);
void ardenoacc_optimize_database_entry(CommandCall call);
void ardenoacc_set_db_version_entry(CommandCall call);
void ardenoacc_admin_password_entry(CommandCall call);

}  // namespace vontrel::commands
