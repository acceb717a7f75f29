#pragma once
// The commands of the local database, as the program composes them into its
// dispatcher's table.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::localdb {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::localdb
