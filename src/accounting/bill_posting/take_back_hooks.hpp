#pragma once
// Points of a posting, most of them of its take-back, where a test makes
// the accountant's save or another counter's posting land: a hook set there
// runs on the posting's thread, at that point, with the bill's number.
// None is set outside the tests, and then a point costs a look at an empty
// hook.
#include <functional>
#include <string_view>

namespace vontrel::accounting::bill_posting {

enum class TakeBackPoint {
  // Before the take-back locks anything of the bill.
  before_locks,
  // The bill's headers and payments are locked, and the record's sale,
  // receivables and payments, before the record's cash books are.
  before_cash_books_lock,
  // The closure has read the bill's groups and payments, before it locks
  // its receivables and payments.
  closure_read,
  // Everything taken back is locked and judged, before any of it is
  // removed.
  before_removal,
  // The bill's headers and lines are written, before its items are locked
  // for its stock movements (unless locked already) and those are written.
  before_stock_movements,
  // Everything is written and read back, before the commit.
  before_commit,
};

using TakeBackHook = std::function<void(TakeBackPoint point, std::string_view bill_no)>;

// Sets the hook (an empty one removes it). Tests only.
void take_back_hook_set(TakeBackHook hook);

void take_back_hook_call(TakeBackPoint point, std::string_view bill_no);

}  // namespace vontrel::accounting::bill_posting
