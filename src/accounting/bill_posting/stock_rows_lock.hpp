#pragma once
// The stock item rows whose balances a posting changes (the bill's lines and
// the movements of the earlier postings it takes back), locked in one sorted
// order, so that two counters posting the same items wait for each other
// instead of deadlocking.
//
// The order every posting keeps: the bill's own lock rows, then the items,
// then the rows of its customer (the member's points, the outstanding
// amount) and the ledger account it may create. A posting that takes
// nothing back and touches none of those rows before its stock movements
// locks the items only there, just before its first movement, so that
// another counter selling the same items waits only while this one writes
// its movements and what follows, not while it writes its headers and
// lines.
#include <initializer_list>
#include <set>
#include <string>

#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/earlier_posting.hpp"
#include "accounting/bill_posting/request.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

class StockRowsLock {
 public:
  StockRowsLock(const BillPostingRequest& request, std::initializer_list<const EarlierPosting*> taken_back);

  // Locks the rows on the first call; the later ones find them held.
  Result<void> take(Transaction& transaction);
  bool taken() const { return taken_; }

 private:
  std::set<std::string> codes_;
  bool taken_ = false;
};

}  // namespace vontrel::accounting::bill_posting
