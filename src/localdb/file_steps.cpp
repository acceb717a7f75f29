#include "localdb/file_steps.hpp"

namespace vontrel::localdb {

Result<void> restore_step(const RestoreStepHook& steps, std::string_view next) {
  if (!steps) return {};
  return steps(next);
}

}  // namespace vontrel::localdb
