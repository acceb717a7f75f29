#pragma once
// Entries of the template staging and report design commands: staging the
// demo and blank templates, reading the blank template's designs and
// replacing the stored designs of one report type.
#include "commands/call.hpp"

namespace vontrel::localdb {

using commands::CommandCall;

void pos_db_save_templates_entry(CommandCall call);
void pos_db_original_receipt_formats_entry(CommandCall call);
void pos_db_replace_report_designs_entry(CommandCall call);

}  // namespace vontrel::localdb
