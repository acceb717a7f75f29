#pragma once
// The program's commands: every subsystem's binding list, composed in one
// place into the table of the main dispatcher.
#include "commands/dispatcher.hpp"
#include "shared/error.hpp"

namespace vontrel::app {

// Fails when two lists bind the same name ("Command {} is bound twice").
Result<commands::CommandTable> program_command_table();

}  // namespace vontrel::app
