#include "app/program_context.hpp"

namespace vontrel::app {

ProgramContext::ProgramContext(const std::filesystem::path& database_folder) : local_db(database_folder) {}

void ProgramContext::register_state(StateRegistry& registry) {
  registry.add(local_db);
  registry.add(api);
}

}  // namespace vontrel::app
