#pragma once
// The printing commands, as the program composes them into its dispatcher's
// table. Their entries reach the program's PrintingState through the state
// registry.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::output {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::output
