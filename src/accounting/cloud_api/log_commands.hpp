#pragma once
// The front end's two read-only commands on the cloud API request log. They
// reach the program's ArdenoApi through the program state for the folder of
// the log.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::accounting::cloud_api {

std::span<const commands::CommandBinding> command_bindings();

// ardeno_api_log_db_exists: FileExistsReply of the log file.
void ardeno_api_log_db_exists_entry(commands::CommandCall call);
// ardeno_api_log_db_query {req: {sql, params}}: QueryRowsReply of one
// SELECT or PRAGMA.
void ardeno_api_log_db_query_entry(commands::CommandCall call);

}  // namespace vontrel::accounting::cloud_api
