#include "accounting/loyalty/posting_redemption_check.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounting/loyalty/point_redemption.hpp"
#include "accounting/loyalty/voucher_check.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using bill_posting::point_discount_item;

constexpr double point_discount_tolerance = -0.004;

// A JSON number, or a text that reads as a decimal number once trimmed.
std::optional<double> points_value(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return shared::parse_f64_text(shared::trim(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// The "redeemedPoints" of the bill's point row, when it carries one.
const Json* sl_pt_redeemed_points(const bill_posting::BillPostingRequest& bill) {
  if (!bill.sl_pt || !bill.sl_pt->is_object()) return nullptr;
  const auto it = bill.sl_pt->find("redeemedPoints");
  return it == bill.sl_pt->end() ? nullptr : &*it;
}

bool has_point_discount_line_below_tolerance(const std::vector<bill_posting::BillLineRow>& lines) {
  for (const auto& line : lines) {
    if (line.itemcode == point_discount_item && line.amount < point_discount_tolerance) return true;
  }
  return false;
}

}  // namespace

bool point_redemption_locks_member(const bill_posting::BillPostingRequest& bill) {
  if (bill.sl_cs.cancelled) return false;
  if (!bill.vouchers.empty()) return true;
  const Json* sent[] = {bill.redeemedPoints ? &*bill.redeemedPoints : nullptr, sl_pt_redeemed_points(bill)};
  for (const Json* value : sent) {
    if (value == nullptr) continue;
    // A value the check refuses is counted as one that spends.
    const std::optional<double> points = points_value(*value);
    if (!points || !std::isfinite(*points) || *points > 0) return true;
  }
  return false;
}

Result<double> point_redemption_check(PostingStatementBatch& batch, const bill_posting::BillPostingRequest& bill) {
  if (bill.sl_cs.cancelled) return 0.0;
  const double bill_amount = bill.sl_cs.docamt;
  // The header's value, and the point row's, which is the one written to the
  // member's points: both are judged, and either above zero spends points.
  const Json* sent[] = {bill.redeemedPoints ? &*bill.redeemedPoints : nullptr, sl_pt_redeemed_points(bill)};
  double redeemed = 0;
  for (const Json* value : sent) {
    if (value == nullptr) continue;
    const std::optional<double> points = points_value(*value);
    if (!points || !std::isfinite(*points)) return fail("Invalid redemption points");
    // Only a refund gives points back.
    if (*points < 0 && bill_amount >= 0) return fail("Invalid redemption points");
    if (value == sent[0]) redeemed = *points;
  }
  if (!(redeemed > 0) && bill_amount >= 0 &&
      bill_posting::redemption_lines_sum(bill.sl_csdtl) < point_discount_tolerance) {
    return fail("Point discount requires redemption points");
  }
  if (!point_redemption_locks_member(bill)) return 0.0;
  if (auto locked = posting_tx_member_lock(batch, bill.sl_cs.code); !locked) return std::unexpected(locked.error());
  std::set<std::string> voucher_items;
  rows_text_collect(bill.vouchers, voucher_items);
  const double eligible = rows_sum_by_upper_key(bill.sl_csdtl, voucher_items, 0);
  double total = 0;
  for (const Json& entry : bill.vouchers) {
    auto judged = bill_vouchers_check(batch, shared::json_text(entry, "number"), bill.sl_cs.code, eligible,
                                      bill.billNo);
    if (!judged) return std::unexpected(judged.error());
    const Json voucher = judged->contains("voucher") ? (*judged)["voucher"] : Json();
    auto required = voucher_required_points(voucher, bill.sl_cs.code);
    if (!required) return std::unexpected(required.error());
    total += *required;
  }
  return total;
}

Result<void> cloud_posting_redemption_reject(const bill_posting::BillPostingRequest& bill, std::string_view back_end) {
  if (bill.sl_cs.cancelled) return {};
  // The header's value, and the point row's, which is the one written to the
  // member's points: either above zero spends points.
  bool spends = false;
  for (const Json* value : {bill.redeemedPoints ? &*bill.redeemedPoints : nullptr, sl_pt_redeemed_points(bill)}) {
    if (value != nullptr) spends = spends || points_value(*value).value_or(0) > 0;
  }
  const bool point_discount = bill.sl_cs.docamt >= 0 && has_point_discount_line_below_tolerance(bill.sl_csdtl);
  if (point_discount || spends || !bill.vouchers.empty()) {
    return fail(fmt::format(
        "Point and voucher redemption requires transactional Firebird posting; {} cannot safely check and debit "
        "member points. Use a direct Ardeno Account connection or Vontrel Roraru.",
        back_end));
  }
  return {};
}

}  // namespace vontrel::accounting::loyalty
