/*
 * Writes a bill's loyalty rows and marks its vouchers as used. Two separate steps work on the
 * caller's statement batch: bill_point_rows_write adds up to two point rows, and
 * bill_vouchers_redeem walks the request's vouchers in order, carrying the amount still open on
 * the bill from one to the next. The line helpers tell voucher, rounding and point discount lines
 * from ordinary ones, so that the rest can be compared with the bill total. A refusal undoes
 * nothing done before it, so the caller has to abandon the posting.
 */
#include "accounting/bill_posting/points_vouchers.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

constexpr double voucher_line_tolerance = 0.011;
// Wider than the line tolerance: the open amount leaves out the cents rounding line, so 40.02 open
// still passes against a total of 40.00.
constexpr double voucher_total_tolerance = 0.06;
constexpr double points_epsilon = 0.0005;

// A number, or a numeric text; 0 for anything else.
double sl_pt_number(const Json& sl_pt, std::string_view key) {
  if (!sl_pt.is_object()) return 0;
  const auto it = sl_pt.find(std::string(key));
  if (it == sl_pt.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return shared::parse_f64_text(shared::trim(it->get_ref<const std::string&>())).value_or(0);
  return 0;
}

// A voucher entry's "amount": a finite number, else none.
std::optional<double> voucher_entry_amount(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("amount");
  if (it == entry.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A missing or non-numeric value counts as 0, which the caller then compares with the entry's
// amount: 0 against 5.00 is refused as a changed value.
double voucher_discount(const Json& row) {
  if (!row.is_object()) return 0;
  const auto it = row.find("discount");
  if (it == row.end() || !it->is_number()) return 0;
  return it->get<double>();
}

}  // namespace

void rows_text_collect(const std::vector<Json>& vouchers, std::set<std::string>& item_codes) {
  for (const Json& entry : vouchers) item_codes.insert(shared::ascii_upper(shared::json_text(entry, "itemCode")));
}

// Gives the amount the vouchers are set against: lines of 50.00, a voucher line of -10.00 and a
// rounding line of -0.02 give 50.00. The point discount left out here comes back through
// redemption_lines_sum in the closing check.
double rows_sum_by_upper_key(const std::vector<BillLineRow>& lines, const std::set<std::string>& voucher_items,
                             double start) {
  double total = start;
  for (const auto& line : lines) {
    if (voucher_items.contains(shared::ascii_upper(line.itemcode))) continue;
    if (line.itemcode == cents_rounding_item || line.itemcode == point_discount_item) continue;
    total += line.amount;
  }
  return total;
}

// The pointers refer into `lines`, so they hold only while that vector is neither changed nor
// destroyed.
std::vector<const BillLineRow*> voucher_lines_match(const std::vector<BillLineRow>& lines, std::string_view item_code,
                                                    std::string_view description) {
  std::vector<const BillLineRow*> matched;
  for (const auto& line : lines) {
    if (shared::eq_ignore_ascii_case(line.itemcode, item_code) &&
        shared::eq_ignore_ascii_case(line.description, description)) {
      matched.push_back(&line);
    }
  }
  return matched;
}

double redemption_lines_sum(const std::vector<BillLineRow>& lines) {
  double total = 0;
  for (const auto& line : lines) {
    if (line.itemcode == point_discount_item) total += line.amount;
  }
  return total;
}

Result<void> bill_point_rows_write(PostingStatementBatch& batch, const ColumnCache& cache,
                                   const BillLoyaltyInput& input, double voucher_points) {
  const BillPostingRequest& request = *input.request;
  const Json sl_pt = request.sl_pt.value_or(Json());
  const double earned = points_round(sl_pt_number(sl_pt, "points"));
  const double redeemed = points_round(sl_pt_number(sl_pt, "redeemedPoints"));
  std::string earned_description = shared::json_text(sl_pt, "description");
  if (earned_description.empty()) earned_description = "Member Point";

  struct Candidate {
    std::string docno;
    std::string description;
    double points;
  };
  // The redeemed row carries both kinds of spending as one negative figure: 100 voucher points and
  // 50 redeemed points give -150. The removal finds these rows again by the two number forms and
  // FROMDOCTYPE, so a change here must be repeated there.
  const Candidate candidates[] = {
      {request.billNo, earned_description, earned},
      {request.billNo + "-Redempt", "Redempt Point", -(voucher_points + redeemed)},
  };
  if (!cache.contains("SL_PT")) return {};
  for (const Candidate& candidate : candidates) {
    if (std::fabs(candidate.points) < points_epsilon) continue;
    auto key = ardenoacc_gen_id_batch(batch, "SL_PT", 1);
    if (!key) return std::unexpected(key.error());
    const AccRow row = {
        {"DOCKEY", AccValue::Int(*key)},
        {"DOCNO", AccValue::Text(candidate.docno)},
        {"DOCDATE", AccValue::Date(std::string(input.date))},
        {"CODE", AccValue::Text(request.sl_cs.code)},
        {"COMPANYNAME", AccValue::Text(request.sl_cs.companyname)},
        {"AREA", AccValue::Text(std::string(input.area))},
        {"AGENT", AccValue::Text(request.sl_cs.agent)},
        {"PROJECT", AccValue::Text(request.sl_cs.project)},
        {"DESCRIPTION", AccValue::Text(candidate.description)},
        {"FROMDOCTYPE", AccValue::Text(std::string(input.documents->document_type))},
        {"FROMDOCNO", AccValue::Text(request.billNo)},
        {"FROMDOCDATE", AccValue::Date(std::string(input.date))},
        {"FROMDOCAMT", AccValue::Float(input.amount)},
        {"POINTS", AccValue::Float(candidate.points)},
        {"CANCELLED", AccValue::Bool(request.sl_cs.cancelled)},
    };
    if (auto done = ardenoacc_insert_batch(batch, cache, "SL_PT", row); !done) return done;
  }
  return {};
}

Result<void> bill_vouchers_redeem(PostingStatementBatch& batch, const ColumnCache& cache,
                                  const BillPostingRequest& request, const LoyaltyPostingServices& loyalty) {
  const std::vector<BillLineRow>& lines = request.sl_csdtl;
  std::set<std::string> voucher_items;
  rows_text_collect(request.vouchers, voucher_items);
  std::size_t voucher_line_count = 0;
  for (const auto& line : lines) {
    if (voucher_items.contains(shared::ascii_upper(line.itemcode))) ++voucher_line_count;
  }
  // Two vouchers may share an item code: the set then holds one code, but two lines are counted
  // against two entries.
  if (voucher_line_count != request.vouchers.size()) return fail("Voucher lines do not match the bill details");
  double open = rows_sum_by_upper_key(lines, voucher_items, 0);
  // Written as a negation so that a NaN sum is refused as well.
  if (!(open > 0)) return fail("Voucher requires a positive bill amount");

  const auto sl_pt = cache.find("SL_PT");
  std::set<std::string> used;
  for (const Json& entry : request.vouchers) {
    const std::string number(shared::trim(shared::json_text(entry, "number")));
    const std::string item_code(shared::trim(shared::json_text(entry, "itemCode")));
    const std::optional<double> value = voucher_entry_amount(entry);
    if (number.empty() || item_code.empty() || !value || !(*value > 0)) {
      return fail("Invalid or duplicate voucher redemption on bill");
    }
    const std::string upper_number = shared::ascii_upper(number);
    // Compared in upper case, as the update below does, so "v1" and "V1" on one bill are the same
    // voucher.
    if (!used.insert(upper_number).second) return fail("Invalid or duplicate voucher redemption on bill");

    const auto matched = voucher_lines_match(lines, item_code, fmt::format("Voucher {}", number));
    // The bill shows a voucher as a negative line: -10.00 there and 10.00 in the entry sum to 0.
    // Exactly one line may match, so a repeated line is refused too.
    if (matched.size() != 1 || std::fabs(matched.front()->amount + *value) > voucher_line_tolerance) {
      return fail("Voucher amount does not match the bill detail");
    }
    // Each voucher is judged against what the earlier ones left: a bill of 50.00 with vouchers of
    // 10.00 and 20.00 is checked at 50.00, then at 40.00, and ends with 20.00 open.
    auto row = loyalty.voucher_check(batch, number, request.sl_cs.code, open, request.billNo);
    if (!row) return std::unexpected(row.error());
    if (std::fabs(voucher_discount(*row) - *value) > voucher_line_tolerance) {
      return fail("Voucher value changed. Remove and scan it again");
    }
    open = money_round(open - *value);

    if (sl_pt != cache.end()) {
      if (auto fits = ardenoacc_column_length_check(sl_pt->second, "SL_PT", "USEDBYDOCNO", request.billNo); !fits) {
        return fits;
      }
      if (auto fits = ardenoacc_column_length_check(sl_pt->second, "SL_PT", "USEDBYDOCTYPE", "CS"); !fits) {
        return fits;
      }
    }
    const std::string update = fmt::format(
        "UPDATE SL_PT SET USEDBYDOCNO={0}, USEDBYDOCTYPE='CS' WHERE UPPER(TRIM(DOCNO))={1} AND "
        "COALESCE(CANCELLED,FALSE)=FALSE AND DOCDATE<=CURRENT_DATE AND EXPIREDATE>=CURRENT_DATE AND "
        "(COALESCE(TRIM(USEDBYDOCNO),'')='' OR (TRIM(USEDBYDOCNO)={0} AND TRIM(USEDBYDOCTYPE)='CS'))",
        sql_quote(request.billNo), sql_quote(upper_number));
    auto changed = ardenoacc_execute_batch(batch, update);
    if (!changed) return std::unexpected(changed.error());
    // The update repeats the conditions at the moment of writing: not cancelled, in date, and
    // either unused or already marked by this same bill. No changed row means the voucher stopped
    // qualifying after the check above.
    if (changed->rows_changed != 1) return fail("Voucher was redeemed by another bill");
  }
  // With 20.00 left open and a point discount line of -5.00, the bill total has to be 15.00 within
  // the tolerance.
  if (std::fabs(open + redemption_lines_sum(lines) - request.sl_cs.docamt) > voucher_total_tolerance) {
    return fail("Voucher amount does not match the bill total");
  }
  return {};
}

}  // namespace vontrel::accounting::bill_posting
