/*
 * Gathers the command bindings of the program's areas into the one table from which run_program
 * builds its dispatcher. When the table cannot be composed, the error goes back to run_program,
 * which ends with code 101 before the shell runs.
 */
#include "app/program_commands.hpp"

#include "accounting/bill_posting/bill_posting_commands.hpp"
#include "accounting/cloud_api/log_commands.hpp"
#include "accounting/connection_setup/connection_commands.hpp"
#include "app/app_commands.hpp"
#include "commands/refusal_commands.hpp"
#include "devices/command_bindings.hpp"
#include "import_export/command_bindings.hpp"
#include "import_export/v5_commands.hpp"
#include "localdb/command_bindings.hpp"
#include "output/command_bindings.hpp"
#include "payments/command_bindings.hpp"
#include "shell/command_bindings.hpp"

namespace vontrel::app {

Result<commands::CommandTable> program_command_table() {
  // A group of bindings left out of this list is not in the dispatcher's table, even if its
  // commands are written.
  return commands::CommandTable::compose({
      app_command_bindings(),
      shell::command_bindings(),
      localdb::command_bindings(),
      accounting::bill_posting::command_bindings(),
      payments::command_bindings(),
      output::command_bindings(),
      output::messaging_command_bindings(),
      accounting::cloud_api::command_bindings(),
      accounting::connection_setup::command_bindings(),
      devices::command_bindings(),
      import_export::command_bindings(),
      import_export::v5_command_bindings(),
      commands::refusal_command_bindings(),
  });
}

}  // namespace vontrel::app
