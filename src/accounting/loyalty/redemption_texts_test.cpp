// Every refusal a bill's redemption can meet when it is posted, word for
// word, as the cashier reads it: the posting check's own texts, those of the
// member lock and voucher rules it passes on, and the cloud path's refusal.
#include "accounting/loyalty/point_redemption.hpp"
#include "accounting/loyalty/posting_redemption_check.hpp"
#include "accounting/loyalty/test_support.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using bill_posting::BillPostingRequest;
using test::LoyaltyDatabase;

// Adds a detail line of the item and amount to the bill.
void add_detail(BillPostingRequest& bill, std::string itemcode, double amount) {
  bill.sl_csdtl.emplace_back();
  bill.sl_csdtl.back().itemcode = std::move(itemcode);
  bill.sl_csdtl.back().amount = amount;
}

// Carries just the number and the discount item code. Who owns the voucher and what it costs in
// points must therefore come from the stored row.
Json voucher_with_discount(std::string number) { return Json{{"number", std::move(number)}, {"itemCode", "VDISC"}}; }

using RedemptionTexts = LoyaltyDatabase;

// Each case starts from the same bill of M001 and changes one thing about it, so the refusal can
// be put down to that change. Texts are compared whole: rewording one in the checks means changing
// it here too.
TEST_F(RedemptionTexts, EachRefusalWordForWord) {
  struct Case {
    const char* name;
    std::function<void(BillPostingRequest&)> change;
    const char* setup_sql;  // run inside the posting transaction first, or empty
    const char* text;
  };
  const Case cases[] = {
      {"points that are no number", [](auto& b) { b.redeemedPoints = Json("many"); }, "", "Invalid redemption points"},
      {"negative points on a sale", [](auto& b) { b.redeemedPoints = Json(-1); }, "", "Invalid redemption points"},
      {"point discount without points", [](auto& b) { add_detail(b, "_REDEMPTPOINT", -5); }, "",
       "Point discount requires redemption points"},
      {"points without a member",
       [](auto& b) {
         b.redeemedPoints = Json(10);
         b.sl_cs.code = "";
       },
       "", "Select a member before redeeming points"},
      {"points of an unknown member",
       [](auto& b) {
         b.redeemedPoints = Json(10);
         b.sl_cs.code = "NOBODY";
       },
       "", "Member was not found in Ardeno Account"},
      {"voucher of another member",
       [](auto& b) {
         b.sl_cs.code = "M002";
         b.vouchers = {voucher_with_discount("V-OWNED")};
       },
       "", "Voucher belongs to a different member"},
      {"points voucher that costs no points", [](auto& b) { b.vouchers = {voucher_with_discount("V-PTS0")}; },
       "INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, REMARK3, FROMDOCTYPE, POINTS, VOUCHERVALUE, VALUETYPE, "
       "CANCELLED) VALUES (91, 'V-PTS0', CURRENT_DATE - 2, CURRENT_DATE + 30, 'POINTS', 'VC', 0, 5, 1, FALSE)",
       "Voucher redemption points are invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BillPostingRequest bill;
    bill.billNo = "CS-00200";
    bill.sl_cs.code = "M001";
    bill.sl_cs.docamt = 54;
    add_detail(bill, "A100", 44);
    add_detail(bill, "B200", 10);
    // The change comes last so that it can overwrite the member or append to the finished lines.
    // The _REDEMPTPOINT case, for one, leaves lines of 44 + 10 - 5 = 49 beside a docamt of 54.
    c.change(bill);
    auto transaction = Transaction::begin(*connection);
    ASSERT_TRUE(transaction) << transaction.error().message;
    // The setup insert and the check go through this one batch, so the check sees the V-PTS0 row
    // although the loop never commits it.
    PostingStatementBatch batch(*transaction, true);
    // Cases without setup hold "" and not null, since the first character is read here.
    if (*c.setup_sql) {
      ASSERT_TRUE(batch.execute(c.setup_sql));
    }
    auto result = point_redemption_check(batch, bill);
    // A bill that gets through yields "passed", which equals no expected text, so a lost refusal
    // shows up as a plain text difference.
    EXPECT_EQ(result ? std::string("passed") : result.error().message, c.text);
  }

  // The cloud path gets neither batch nor transaction. It refuses from the bill alone, so 3 points
  // are enough, and the name handed in appears in the text.
  BillPostingRequest cloud_bill;
  cloud_bill.sl_cs.code = "M001";
  cloud_bill.sl_cs.docamt = 54;
  cloud_bill.redeemedPoints = Json(3);
  auto refused = cloud_posting_redemption_reject(cloud_bill, "Ardeno API");
  EXPECT_EQ(refused ? std::string("passed") : refused.error().message,
            "Point and voucher redemption requires transactional Firebird posting; Ardeno API cannot safely check and "
            "debit member points. Use a direct Ardeno Account connection or Vontrel Roraru.");
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
