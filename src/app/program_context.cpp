#include "app/program_context.hpp"

#include <utility>

namespace vontrel::app {

ProgramContext::ProgramContext(shell::LaunchOptions options, std::vector<std::string> process_arguments)
    : launch(std::move(options), std::move(process_arguments)),
      local_db(launch.options().folder),
      payment_terminals(payments::program_terminal_environment()),
      ardeno_api(accounting::cloud_api::local_database_endpoint_source(local_db),
                 accounting::cloud_api::local_database_folder_source(local_db)) {}

void ProgramContext::register_state(StateRegistry& registry) {
  registry.add(local_db);
  registry.add(api);
  registry.add(posting_batches);
  registry.add(payment_terminals);
  registry.add(ardeno_api);
  registry.add(printing);
}

}  // namespace vontrel::app
