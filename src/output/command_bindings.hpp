#pragma once
// The printing and messaging commands, as the program composes them into its
// dispatcher's table. Their entries reach the program's PrintingState and
// MessagingState through the state registry.
#include <span>

#include "commands/dispatcher.hpp"

namespace vontrel::output {

std::span<const commands::CommandBinding> command_bindings();

// The e-mail and WhatsApp commands; their entries reach the program's
// MessagingState.
std::span<const commands::CommandBinding> messaging_command_bindings();

}  // namespace vontrel::output
