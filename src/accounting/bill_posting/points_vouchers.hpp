#pragma once
// The loyalty side of a posted bill in SL_PT: the member's earned and
// redeemed point rows, and the redemption of the bill's vouchers, each
// checked against the bill's lines and its own row and then marked as used
// by this bill with a guarded update, so one voucher never serves two bills.
//
// The member and voucher judgements belong to the loyalty subsystem, which
// itself builds on this library; the writer reaches them through
// LoyaltyPostingServices, given by whoever composes the posting.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/request.hpp"
#include "accounting/access/statement_batch.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting {

struct LoyaltyPostingServices {
  // The points the bill's points vouchers consume; takes the member lock
  // when the bill redeems anything.
  std::function<Result<double>(PostingStatementBatch&, const BillPostingRequest&)> point_redemption_check;
  // The voucher's SL_PT row with its value under "discount", or the refusal.
  std::function<Result<Json>(PostingStatementBatch&, const std::string& voucher_number, const std::string& member_code,
                             double open_amount, std::string_view bill_number)>
      voucher_check;
  // Whether point_redemption_check takes the member lock for the bill.
  std::function<bool(const BillPostingRequest&)> redemption_locks_member;
};

inline constexpr std::string_view cents_rounding_item = "RTN5Cents";
inline constexpr std::string_view point_discount_item = "_REDEMPTPOINT";

// Adds each entry's "itemCode" text in ASCII upper case (not trimmed).
void rows_text_collect(const std::vector<Json>& vouchers, std::set<std::string>& item_codes);
// start + the amounts of the lines that carry no voucher discount (upper-
// cased item code not in the set) and are neither the cents rounding line
// nor the point discount line (compared exactly).
double rows_sum_by_upper_key(const std::vector<BillLineRow>& lines, const std::set<std::string>& voucher_items,
                             double start);
// The lines whose item code and description equal these, ASCII case ignored.
std::vector<const BillLineRow*> voucher_lines_match(const std::vector<BillLineRow>& lines, std::string_view item_code,
                                                    std::string_view description);
double redemption_lines_sum(const std::vector<BillLineRow>& lines);

// What both steps take from the writer.
struct BillLoyaltyInput {
  const BillPostingRequest* request = nullptr;
  const BillDocumentSet* documents = nullptr;
  std::string_view date;
  double amount = 0;  // the bill amount, rounded
  std::string_view area;
};

// The earned row (DOCNO the bill number) and the redeemed row ("{}-Redempt",
// points -(voucher points + redeemedPoints)); a row under half a thousandth
// is skipped, and both are without SL_PT in the column cache.
Result<void> bill_point_rows_write(PostingStatementBatch& batch, const ColumnCache& cache,
                                   const BillLoyaltyInput& input, double voucher_points);

Result<void> bill_vouchers_redeem(PostingStatementBatch& batch, const ColumnCache& cache,
                                  const BillPostingRequest& request, const LoyaltyPostingServices& loyalty);

}  // namespace vontrel::accounting::bill_posting
