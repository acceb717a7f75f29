/*
 * Locks a member's row, reads the member's point balance and judges the cost of a redemption
 * against it. The three public lock forms differ only in the handle they query through and share
 * member_lock_with. voucher_points_check chains the other steps: voucher_required_points gives the
 * cost, pending points are added, and a sum above zero leads to member_point_balance_read and then
 * member_points_sufficient. The first failure ends the chain and is passed back as its result.
 * Nothing is kept between calls.
 */
#include "accounting/loyalty/point_redemption.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr double sufficiency_tolerance = 1e-9;

// NaN and the infinities fail along with negatives; -0.0 passes because it compares equal to zero.
bool finite_not_negative(double value) { return std::isfinite(value) && value >= 0; }

std::string row_code_text(const Row& row) {
  for (const Column& column : row) {
    if (!shared::eq_ignore_ascii_case(shared::trim(column.name), "CODE")) continue;
    if (const std::string* text = column.value.text()) return *text;
    return {};
  }
  return {};
}

// A non-object, a missing key and a value of another type all give nothing, so POINTS sent as the
// text "-50" counts as absent.
std::optional<double> json_number(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::string json_string_or_empty(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

std::string sql_text_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

Result<void> member_lock_with(const LockQueryRunner& run, std::string_view member_code) {
  // Trimming serves the blank test only; the statement below compares CODE with the code as passed
  // in.
  if (shared::trim(member_code).empty()) return fail("Select a member before redeeming points");
  const std::string sql = fmt::format("SELECT CODE FROM AR_CUSTOMER WHERE CODE='{}' WITH LOCK",
                                      sql_text_escape(member_code));
  auto rows = run(sql);
  if (!rows) return fail(fmt::format("Could not lock member points: {}", rows.error().message));
  std::vector<std::string> codes;
  for (const Row& row : *rows) codes.push_back(row_code_text(row));
  if (codes.size() != 1) return fail("Member was not found in Ardeno Account");
  return {};
}

Result<void> member_row_lock(Transaction& transaction, std::string_view member_code) {
  return member_lock_with([&](std::string_view sql) { return transaction.connection().query(sql); }, member_code);
}

Result<void> posting_tx_member_lock(PostingStatementBatch& batch, std::string_view member_code) {
  // query_rows sends the queued statements first; a failed send is reported
  // like a failed lock query.
  return member_lock_with([&](std::string_view sql) { return batch.query_rows(sql); }, member_code);
}

Result<void> member_row_lock_conn(Connection& connection, std::string_view member_code) {
  return member_lock_with([&](std::string_view sql) { return connection.query(sql); }, member_code);
}

Result<double> member_point_balance_read(Connection& connection, std::string_view member_code) {
  const std::string sql = fmt::format(
      "SELECT CAST(COALESCE(SUM(POINTS),0) AS DOUBLE PRECISION) FROM SL_PT WHERE CODE='{}' AND "
      "COALESCE(CANCELLED,FALSE)=FALSE",
      sql_text_escape(member_code));
  auto row = connection.query_one(sql);
  if (!row) return fail(fmt::format("Could not read member point balance: {}", row.error().message));
  if (!*row || (*row)->empty()) return fail("Could not read member point balance");
  const ColumnValue& value = (*row)->front().value;
  std::optional<double> balance;
  // The sum is accepted as a floating or an integer value; any other type leaves the balance unset
  // and is refused below.
  if (const double* number = value.floating()) balance = *number;
  if (const std::int64_t* number = value.integer()) balance = static_cast<double>(*number);
  if (!balance || !std::isfinite(*balance)) return fail("Could not read member point balance");
  return *balance;
}

Result<double> redemption_points_total(double points_per_voucher, std::uint64_t count) {
  if (!finite_not_negative(points_per_voucher)) return fail("Invalid redemption points");
  // Two finite factors can still overflow to infinity, so the product is tested again.
  const double total = static_cast<double>(count) * points_per_voucher;
  if (!std::isfinite(total)) return fail("Invalid redemption points");
  return total;
}

Result<void> member_points_sufficient(double balance, double required) {
  if (!std::isfinite(balance) || !finite_not_negative(required)) {
    return fail("Could not validate member point balance");
  }
  // Has to precede the balance test: a redemption that costs nothing passes even when the balance
  // is zero or negative.
  if (required == 0) return {};
  // For a balance of 10 the limit is 10.000000001. The separate zero test stops the tolerance from
  // admitting a tiny cost on an empty balance.
  if (balance <= 0 || required > balance + sufficiency_tolerance) {
    return fail(fmt::format("Insufficient member points: required {:.3f}, available {:.3f}", required, balance));
  }
  return {};
}

Result<double> voucher_required_points(const Json& voucher, std::string_view bill_member_code) {
  const std::optional<double> points = json_number(voucher, "POINTS");
  const std::string kind = json_string_or_empty(voucher, "VOUCHER_KIND");
  const std::string owner = json_string_or_empty(voucher, "MEMBER_CODE");
  // Without this test a POINTS of minus infinity would pass the sign tests below and come back as
  // an infinite cost.
  if (points && !std::isfinite(*points)) return fail("Voucher redemption points are invalid");
  // A cost is held as a negative figure, so a voucher of this kind with zero, positive or missing
  // POINTS has no usable price.
  if (shared::eq_ignore_ascii_case(kind, "points") && (!points || *points >= 0)) {
    return fail("Voucher redemption points are invalid");
  }
  const std::string_view member = shared::trim(bill_member_code);
  const std::string_view owner_code = shared::trim(owner);
  // Ownership is settled before the cost: with POINTS -50 and owner M001, M001 pays 0, while M002
  // or a bill without a member is refused.
  if (!owner_code.empty()) {
    if (!shared::eq_ignore_ascii_case(member, owner_code)) return fail("Voucher belongs to a different member");
    return 0.0;
  }
  if (points && *points < 0) {
    if (member.empty()) return fail("Select a member before redeeming points");
    return -*points;
  }
  return 0.0;
}

Result<Json> voucher_points_check(Connection& connection, Json answer, std::string_view bill_member_code,
                                  const Json& body) {
  double pending = 0;
  if (body.is_object()) {
    // An absent key means 0 pending points, but a key that is present must hold a valid number;
    // null is refused.
    if (auto found = body.find("pendingPoints"); found != body.end()) {
      if (!found->is_number() || !finite_not_negative(found->get<double>())) {
        return fail("Invalid pending redemption points");
      }
      pending = found->get<double>();
    }
  }
  // Without a voucher the null value costs 0, and the pending points alone decide.
  const Json voucher = answer.is_object() && answer.contains("voucher") ? answer["voucher"] : Json();
  auto required = voucher_required_points(voucher, bill_member_code);
  if (!required) return std::unexpected(required.error());
  // Set before the early return, so an answer that costs nothing still carries the figure.
  answer["requiredPoints"] = *required;
  // With 30 pending and a voucher of 50 the balance must cover 80. An overflow to infinity is
  // refused by member_points_sufficient.
  const double needed = pending + *required;
  if (!(needed > 0)) return answer;
  // Still needed for pending points alone, because voucher_required_points refuses a blank member
  // only when the voucher itself costs points.
  if (shared::trim(bill_member_code).empty()) return fail("Select a member before redeeming points");
  auto balance = member_point_balance_read(connection, bill_member_code);
  if (!balance) return std::unexpected(balance.error());
  if (auto enough = member_points_sufficient(*balance, needed); !enough) return std::unexpected(enough.error());
  answer["pointBalance"] = *balance;
  return answer;
}

}  // namespace vontrel::accounting::loyalty
