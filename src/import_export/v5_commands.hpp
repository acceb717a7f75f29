#pragma once
// The previous-version import commands, as the program composes them into
// its dispatcher's table: the database file dialog and the thirteen
// imports. All are answered inside the dispatcher's call; the imports reach
// the program's V5ImportState for their login.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::import_export {

std::span<const commands::CommandBinding> v5_command_bindings();

}  // namespace vontrel::import_export
