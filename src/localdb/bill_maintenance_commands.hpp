#pragma once
// Entries of the bill maintenance commands: the bill number change, the
// project code change and the duplicate bill repair. The entries read the
// `req` record and shape the replies; the work runs on the blocking pool.
#include "commands/call.hpp"

namespace vontrel::localdb {

void pos_db_change_bill_number_entry(commands::CommandCall call);
void pos_db_change_project_code_entry(commands::CommandCall call);
void pos_db_repair_duplicate_bills_entry(commands::CommandCall call);

}  // namespace vontrel::localdb
