#pragma once
// The commands of the payment terminals, as the program composes them into
// its dispatcher's table. Their entries reach the program's
// TerminalEnvironment through the state registry.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::payments {

std::span<const commands::CommandBinding> command_bindings();

}  // namespace vontrel::payments
