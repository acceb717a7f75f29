#pragma once
// Commands this build does not carry: each reads its arguments (so a wrong
// argument is still reported as such) and then refuses with its fixed text.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::commands {

// android_backup_database, query_sy_profile_direct,
// ardenoacc_optimize_database, ardenoacc_set_db_version and
// ardenoacc_admin_password.
std::span<const CommandBinding> refusal_command_bindings();

}  // namespace vontrel::commands
