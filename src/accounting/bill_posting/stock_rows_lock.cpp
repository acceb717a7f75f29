#include "accounting/bill_posting/stock_rows_lock.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <vector>

#include "accounting/access/sql_literals.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// Items locked by one statement: enough to save the round trips of a long
// bill, few enough to keep the statement text short.
constexpr std::size_t items_per_lock_statement = 100;

}  // namespace

StockRowsLock::StockRowsLock(const BillPostingRequest& request,
                             std::initializer_list<const EarlierPosting*> taken_back) {
  for (const BillLineRow& line : request.sl_csdtl) {
    if (!line.itemcode.empty()) codes_.insert(line.itemcode);
  }
  for (const EarlierPosting* earlier : taken_back) {
    if (earlier == nullptr) continue;
    for (const EarlierMovement& movement : earlier->movements) codes_.insert(movement.itemcode);
  }
}

// One block locks many items, still one after the other in the set's order.
Result<void> StockRowsLock::take(Transaction& transaction) {
  if (taken_) return {};
  std::vector<std::string> locks;
  for (const std::string& code : codes_) {
    if (locks.size() % items_per_lock_statement == 0) locks.emplace_back();
    locks.back() += fmt::format("FOR SELECT CODE FROM ST_ITEM WHERE CODE={} WITH LOCK INTO :LOCKED DO BEGIN END\n",
                                sql_quote(code));
  }
  for (const std::string& statements : locks) {
    const std::string sql = fmt::format(
        "EXECUTE BLOCK AS DECLARE VARIABLE LOCKED TYPE OF COLUMN ST_ITEM.CODE; BEGIN\n{}END", statements);
    if (auto locked = transaction.connection().execute(sql); !locked) {
      return std::unexpected(Error(fmt::format("{} | SQL: {}", locked.error().message, sql), locked.error().kind));
    }
  }
  taken_ = true;
  return {};
}

}  // namespace vontrel::accounting::bill_posting
