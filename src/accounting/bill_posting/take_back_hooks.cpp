/*
 * Keeps one process-wide hook behind a mutex. A point copies the hook under the lock and runs the
 * copy after releasing it, so a hook may itself set or remove the hook.
 */
#include "accounting/bill_posting/take_back_hooks.hpp"

#include <mutex>
#include <utility>

namespace vontrel::accounting::bill_posting {
namespace {

std::mutex hook_mutex;
TakeBackHook& hook_slot() {
  static TakeBackHook hook;
  return hook;
}

}  // namespace

void take_back_hook_set(TakeBackHook hook) {
  const std::scoped_lock lock(hook_mutex);
  hook_slot() = std::move(hook);
}

void take_back_hook_call(TakeBackPoint point, std::string_view bill_no) {
  TakeBackHook hook;
  {
    const std::scoped_lock lock(hook_mutex);
    hook = hook_slot();
  }
  if (hook) hook(point, bill_no);
}

}  // namespace vontrel::accounting::bill_posting
