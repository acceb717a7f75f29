// The redemption check inside a posting transaction on the real server,
// each of its refusals, and the refusal of the cloud API path.
#include "accounting/loyalty/posting_redemption_check.hpp"

#include "accounting/loyalty/point_redemption.hpp"
#include "accounting/loyalty/test_support.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using bill_posting::BillLineRow;
using bill_posting::BillPostingRequest;
using test::LoyaltyDatabase;

// Sets only the item code and the amount, the two fields the discount tests turn on.
BillLineRow line(std::string itemcode, double amount) {
  BillLineRow row;
  row.itemcode = std::move(itemcode);
  row.amount = amount;
  return row;
}

// A sale of 54 to M001: A100 44 and B200 10, before any discount line.
BillPostingRequest sale() {
  // The bill passes every check as it stands, so each case below changes only what it is about.
  // The positive docamt makes it a sale; cases that need a refund set -54.
  BillPostingRequest bill;
  bill.billNo = "CS-00200";
  bill.sl_cs.code = "M001";
  bill.sl_cs.docamt = 54;
  bill.sl_csdtl = {line("A100", 44), line("B200", 10)};
  return bill;
}

// The number selects the voucher to judge; the item code names the discount line that is left out
// of the eligible amount.
Json voucher_entry(std::string number, std::string item_code) {
  return Json{{"number", std::move(number)}, {"itemCode", std::move(item_code)}};
}

// Runs the check in a transaction of its own and observes the member lock from a second
// connection, since a lock cannot be seen by the transaction that holds it.
class PostingRedemptionCheck : public LoyaltyDatabase {
 protected:
  Result<double> check(const BillPostingRequest& bill) {
    auto transaction = Transaction::begin(*connection);
    EXPECT_TRUE(transaction) << transaction.error().message;
    PostingStatementBatch batch(*transaction, true);
    auto result = point_redemption_check(batch, bill);
    // Probed while the transaction and the batch are still in scope; after the return the lock
    // would be gone and every case would look unlocked.
    member_was_locked = !member_free_elsewhere();
    return result;
  }

  // Whether another connection may lock M001 right now, without waiting.
  bool member_free_elsewhere() {
    Connection other = connect();
    TransactionOptions no_wait;
    // With waiting on, the probe would block on the lock held by the same test, which cannot go on
    // to release it.
    no_wait.wait = false;
    auto transaction = Transaction::begin(other, no_wait);
    EXPECT_TRUE(transaction);
    // Always asks for M001, whatever member the bill names. A failure is read as "locked".
    return member_row_lock_conn(other, "M001").has_value();
  }

  // Overwritten by each call of check, so it must be read before the next call.
  bool member_was_locked = false;
};

// Each case starts from a fresh sale, applies one change and compares three things: the answer,
// whether M001 was locked during the check, and whether point_redemption_locks_member foretold
// that lock.
TEST_F(PostingRedemptionCheck, EachRefusalAndEachPass) {
  struct Case {
    std::string name;
    std::function<void(BillPostingRequest&)> change;
    std::string answer;  // the points, or the refusal
    // Means a lock on M001 seen after the check, not merely that some lock was taken.
    bool locks;
  };
  const std::vector<Case> cases = {
      {"plain sale", [](auto&) {}, "0", false},
      {"cancelled bill with redemptions",
       [](auto& b) {
         // The cancelled flag is tested before anything else, so the unreadable points, the
         // discount line and the cancelled voucher are not judged.
         b.sl_cs.cancelled = true;
         b.redeemedPoints = Json("nonsense");
         b.sl_csdtl.push_back(line("_REDEMPTPOINT", -5));
         b.vouchers = {voucher_entry("V-CANCEL", "VDISC")};
       },
       "0", false},
      {"points as text", [](auto& b) { b.redeemedPoints = Json(" 12.5 "); }, "0", true},
      {"points not a number", [](auto& b) { b.redeemedPoints = Json("many"); }, "Invalid redemption points", false},
      {"points null", [](auto& b) { b.redeemedPoints = Json(nullptr); }, "Invalid redemption points", false},
      {"negative points on a sale", [](auto& b) { b.redeemedPoints = Json(-20); }, "Invalid redemption points", false},
      {"negative points on a refund",
       [](auto& b) {
         // Negative points pass only with a negative bill amount, and since they are not above
         // zero no lock is taken.
         b.redeemedPoints = Json(-20);
         b.sl_cs.docamt = -54;
       },
       "0", false},
      // The point row's redeemed points are what the member is debited.
      {"point row giving a sale's member points",
       [](auto& b) {
         // The header names no points here, so the refusal comes from the point row alone.
         b.sl_pt = Json{{"redeemedPoints", -500}};
       },
       "Invalid redemption points", false},
      {"point row's points not a number",
       [](auto& b) {
         b.sl_pt = Json{{"redeemedPoints", "many"}};
       },
       "Invalid redemption points", false},
      {"point row's points not finite",
       [](auto& b) {
         // The text reads as a number too large for a double, so it must be refused and not
         // treated as a very large redemption.
         b.sl_pt = Json{{"redeemedPoints", " 1e400 "}};
       },
       "Invalid redemption points", false},
      {"point row's points null",
       [](auto& b) {
         b.sl_pt = Json{{"redeemedPoints", nullptr}};
       },
       "Invalid redemption points", false},
      {"point row spending points the header does not name",
       [](auto& b) {
         // The answer is 0 although 100000 points are spent, because the check returns only what
         // the vouchers cost. The lock shows that the point row was noticed.
         b.sl_pt = Json{{"points", 5}, {"redeemedPoints", 100000}};
       },
       "0", true},
      {"point row spending points as text",
       [](auto& b) {
         b.sl_pt = Json{{"redeemedPoints", "12"}};
       },
       "0", true},
      {"point row giving points back on a refund",
       [](auto& b) {
         b.sl_pt = Json{{"redeemedPoints", -20}};
         b.sl_cs.docamt = -54;
       },
       "0", false},
      {"point row without redeemed points",
       [](auto& b) {
         // The row's "points" key is not looked at; without "redeemedPoints" the row counts as
         // spending nothing.
         b.sl_pt = Json{{"points", 5}};
       },
       "0", false},
      {"point row that is no object", [](auto& b) { b.sl_pt = Json("nonsense"); }, "0", false},
      {"header fine, point row negative",
       [](auto& b) {
         // The two values are judged one by one and not added up, so a valid header does not
         // excuse the row.
         b.redeemedPoints = Json(10);
         b.sl_pt = Json{{"redeemedPoints", -10}};
       },
       "Invalid redemption points", false},
      {"point discount within a cent's rounding", [](auto& b) { b.sl_csdtl.push_back(line("_REDEMPTPOINT", -0.004)); },
       "0", false},
      {"point discount without points", [](auto& b) { b.sl_csdtl.push_back(line("_REDEMPTPOINT", -0.005)); },
       "Point discount requires redemption points", false},
      {"points without a member",
       [](auto& b) {
         // The blank code is refused before any statement is run, hence no lock.
         b.redeemedPoints = Json(10);
         b.sl_cs.code = " ";
       },
       "Select a member before redeeming points", false},
      {"points of an unknown member",
       [](auto& b) {
         // The lock query finds no row, so there is nothing to lock.
         b.redeemedPoints = Json(10);
         b.sl_cs.code = "NOBODY";
       },
       "Member was not found in Ardeno Account", false},
      {"cancelled voucher", [](auto& b) { b.vouchers = {voucher_entry("V-CANCEL", "VDISC")}; },
       "Voucher has been cancelled", true},
      {"unknown voucher", [](auto& b) { b.vouchers = {voucher_entry("NO-SUCH", "VDISC")}; },
       "Voucher number was not found in Ardeno Account", true},
      {"voucher of another member",
       [](auto& b) {
         // The lock goes to M002 here, so M001 stays free and the case expects no lock on it.
         b.sl_cs.code = "M002";
         b.vouchers = {voucher_entry("V-OWNED", "VDISC")};
       },
       "Voucher belongs to a different member", false},
      {"voucher redeemed by another bill", [](auto& b) { b.vouchers = {voucher_entry("V-USED", "VDISC")}; },
       "Voucher has already been redeemed", true},
      {"voucher redeemed by this very bill",
       [](auto& b) {
         // The same voucher is refused in the case above; it passes here because the bill number
         // is the one recorded on it.
         b.billNo = "CS-00100";
         b.vouchers = {voucher_entry("V-USED", "VDISC")};
       },
       "0", true},
      {"points voucher", [](auto& b) { b.vouchers = {voucher_entry("v-points", "VDISC")}; }, "50", true},
      {"two vouchers add up",
       [](auto& b) {
         // The sum is 50 + 0: the open voucher costs no points.
         b.vouchers = {voucher_entry("V-POINTS", "VDISC"), voucher_entry("V-OPEN", "VDISC")};
       },
       "50", true},
      // The voucher's own discount line (matched ignoring case) leaves the
      // eligible amount: 54 stays at or above the minimum of 50.
      {"voucher discount line left out",
       [](auto& b) {
         // Were this line counted, the eligible amount would be 54 - 5 = 49 and the minimum of 50
         // would refuse the voucher.
         b.sl_csdtl.push_back(line("vdisc", -5));
         b.vouchers = {voucher_entry("V-MIN50", "VDISC")};
       },
       "0", true},
      // A cents line in small letters is an ordinary line: 54 - 4.99.
      {"cents line in small letters counts",
       [](auto& b) {
         // The eligible amount becomes 49.01, which is below 50.
         b.sl_csdtl.push_back(line("rtn5cents", -4.99));
         b.vouchers = {voucher_entry("V-MIN50", "VDISC")};
       },
       "Voucher requires a minimum bill amount of 50.00", true},
      {"cents line as written is left out",
       [](auto& b) {
         // In this exact spelling the line is skipped, so the eligible amount stays 54.
         b.sl_csdtl.push_back(line("RTN5Cents", -4.99));
         b.vouchers = {voucher_entry("V-MIN50", "VDISC")};
       },
       "0", true},
  };
  for (const Case& c : cases) {
    BillPostingRequest bill = sale();
    c.change(bill);
    auto result = check(bill);
    // Points and refusals are compared as one text; a whole figure prints without decimals, as in
    // "50".
    const std::string answer = result ? fmt::format("{}", *result) : result.error().message;
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(member_was_locked, c.locks) << c.name;
    // Known before the check runs, so that the posting locks its items
    // first: every bill the check locks the member for, and no bill it
    // passes without.
    if (c.locks) {
      EXPECT_TRUE(point_redemption_locks_member(bill)) << c.name;
    } else if (result) {
      // Refused bills are left out on purpose: points of "many" make the forecast true, yet the
      // check refuses them before it reaches the lock.
      EXPECT_FALSE(point_redemption_locks_member(bill)) << c.name;
    }
    // By now check has returned and its transaction has ended.
    EXPECT_TRUE(member_free_elsewhere()) << c.name << ": the lock outlived the posting transaction";
  }
}

// The voucher exists only as a queued insert. "Voucher has been cancelled" can be answered only if
// that insert reached the server before the voucher was read; otherwise it would be unknown.
TEST_F(PostingRedemptionCheck, TheVoucherCheckSeesThePostingsQueuedWrites) {
  auto transaction = Transaction::begin(*connection);
  ASSERT_TRUE(transaction);
  PostingStatementBatch batch(*transaction, true);
  ASSERT_TRUE(
      batch.execute("INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, VOUCHERVALUE, VALUETYPE, CANCELLED) "
                    "VALUES (90, 'V-NEW', CURRENT_DATE, CURRENT_DATE, 3, 1, TRUE)"));
  // Shows that execute has not sent the insert yet, without which the test would prove nothing.
  ASSERT_EQ(batch.queued_count(), 1u);
  BillPostingRequest bill = sale();
  bill.vouchers = {voucher_entry("V-NEW", "VDISC")};
  auto result = point_redemption_check(batch, bill);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Voucher has been cancelled");
  // The member lock query, the first one the check runs, already empties the queue.
  EXPECT_EQ(batch.queued_count(), 0u);
}

// This path runs no query, so it needs no database fixture. Unlike the posting check, it counts
// points that are no number as zero and leaves the bill unrefused.
TEST(CloudPostingRedemption, EveryRedemptionIsRefused) {
  const std::string refusal =
      "Point and voucher redemption requires transactional Firebird posting; Ardeno API cannot safely check and "
      "debit member points. Use a direct Ardeno Account connection or Vontrel Roraru.";
  struct Case {
    std::string name;
    std::function<void(BillPostingRequest&)> change;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"plain sale", [](auto&) {}, false},
      {"points", [](auto& b) { b.redeemedPoints = Json(" 3 "); }, true},
      {"points that are no number", [](auto& b) { b.redeemedPoints = Json("many"); }, false},
      {"points of the point row",
       [](auto& b) {
         // The text is trimmed and read as 4, which is above zero; "points" plays no part.
         b.sl_pt = Json{{"points", 1}, {"redeemedPoints", " 4 "}};
       },
       true},
      {"points the point row gives back",
       [](auto& b) {
         // Only values above zero count as spending, so -4 is let through here even on a sale.
         b.sl_pt = Json{{"redeemedPoints", -4}};
       },
       false},
      {"voucher", [](auto& b) { b.vouchers = {voucher_entry("V-OPEN", "")}; }, true},
      {"point discount line", [](auto& b) { b.sl_csdtl.push_back(line("_REDEMPTPOINT", -0.005)); }, true},
      {"point discount line on a refund",
       [](auto& b) {
         // A negative bill amount switches off the discount line test; on a sale the same line
         // would be refused.
         b.sl_cs.docamt = -54;
         b.sl_csdtl.push_back(line("_REDEMPTPOINT", -2));
       },
       false},
      {"cancelled bill with everything",
       [](auto& b) {
         // Cancellation is tested first, so neither the points nor the voucher matters.
         b.sl_cs.cancelled = true;
         b.redeemedPoints = Json(5);
         b.vouchers = {voucher_entry("V-OPEN", "")};
       },
       false},
  };
  for (const Case& c : cases) {
    BillPostingRequest bill = sale();
    c.change(bill);
    auto result = cloud_posting_redemption_reject(bill, "Ardeno API");
    // Success is written as an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(result ? "" : result.error().message, c.refused ? refusal : "") << c.name;
  }
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
