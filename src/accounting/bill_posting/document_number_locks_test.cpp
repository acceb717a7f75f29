// The numbers a bill writes, its own and one for each counted payment after
// the first (the last one included), each held from the posting's start
// until it ends: another counter taking one of them without waiting is
// refused while the posting is open, and takes a number the bill does not
// write at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "accounting/access/own_locks.hpp"
#include "accounting/bill_posting/document_conflicts.hpp"
#include "bill_documents/bill_documents_test_support.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using test::BillDocumentsDatabase;

class DocumentNumberLocks : public BillDocumentsDatabase {};

TEST_F(DocumentNumberLocks, EveryNumberTheBillWritesIsHeldUntilThePostingEnds) {
  ASSERT_TRUE(own_locks_prepare(*connection, document_number_lock_family));
  const auto payment = [](double amount) {
    return Json{{"payment_name", "Pay"}, {"payment_type", "CASH"}, {"account_code", ""}, {"amount", amount}};
  };
  const Json body = {{"billNo", "CS-L1"},
                     {"sl_cs", {{"docno", "CS-L1"}, {"docdate", "2024-06-02"}, {"code", "300-C0001"}, {"docamt", 6}}},
                     {"sl_csdtl", Json::array({{{"itemcode", "A100"}, {"qty", 1}, {"amount", 6}}})},
                     {"payment_received", Json::array({payment(1), payment(2), payment(3)})}};
  auto request = bill_posting_request_parse(body);
  ASSERT_TRUE(request) << request.error().message;
  ASSERT_EQ(bill_numbers_written(*request), (std::vector<std::string>{"CS-L1", "CS-L1-2", "CS-L1-3"}));

  auto posting = Transaction::begin(*connection);
  ASSERT_TRUE(posting) << posting.error().message;
  ASSERT_TRUE(document_numbers_lock(*posting, *request));

  auto other = ardenoacc_connect(db->settings());
  ASSERT_TRUE(other) << other.error().message;
  TransactionOptions no_wait;
  no_wait.wait = false;
  const struct {
    const char* number;
    bool held;
  } cases[] = {{"CS-L1", true}, {"CS-L1-2", true}, {"CS-L1-3", true}, {"CS-L1-4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const std::vector<std::string> number = {c.number};
    const std::vector<std::string> slot = own_lock_slot_names(document_number_lock_family, number);
    if (!c.held) {
      // A number whose slot the bill's numbers do not share.
      const std::vector<std::string> held = own_lock_slot_names(document_number_lock_family,
                                                                bill_numbers_written(*request));
      ASSERT_EQ(std::find(held.begin(), held.end(), slot.front()), held.end());
    }
    auto taking = Transaction::begin(*other, no_wait);
    ASSERT_TRUE(taking) << taking.error().message;
    auto taken = own_locks_take(*other, slot, OwnLockStatement::select_with_lock);
    EXPECT_EQ(taken.has_value(), !c.held) << (taken ? "" : taken.error().message);
    (void)taking->rollback(false);
  }
  (void)posting->rollback(false);
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
