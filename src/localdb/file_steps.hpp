#pragma once
// The hook a run's file operations call before each step (restores,
// recoveries, the guarded open's kept copies, template stagings), so that
// tests can end or fail the operation at any step.
#include <functional>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::localdb {

// Called before each file operation of a restore, of a database recovery
// and of the settling of an abandoned one, when a template staging begins
// to copy, and in the guarded open of the shop's file before each step of
// its copy-aside, before a companion is set aside, before a clean close
// waits for the lock under which it clears the open mark and before an
// opening waits for the one under which it marks the file open, with a short name
// of that operation. The program's
// hook is empty; tests end the process there to prove that every point
// leaves a whole database behind, or fail the operation there to prove that
// every failure is undone. A failure the hook answers is the failure of
// that operation; where the operation's own failures are ignored (removing
// leftovers), so is the hook's. The hook of a run is its LocalDb's
// file_steps; functions without one take it as an argument.
using RestoreStepHook = std::function<Result<void>(std::string_view next)>;
// The hook's answer for `next`; success when there is no hook.
Result<void> restore_step(const RestoreStepHook& steps, std::string_view next);

}  // namespace vontrel::localdb
