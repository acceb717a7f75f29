#pragma once
// The rules for spending member points: the member lock, the balance, the
// points a voucher costs the redeeming member and the sufficiency test.
//
// Points are redeemed only inside a transaction that first holds the
// member's AR_CUSTOMER row with the member lock (SELECT ... WITH LOCK), so
// two redemptions for one member never decide on the same balance. The lock
// lives in the caller's transaction and ends when that transaction ends.
// Take it before reading the balance that the redemption is judged on.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_value.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/statement_batch.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

// Every single quote doubled; no quotes added around it.
std::string sql_text_escape(std::string_view text);

// Runs one SELECT on whatever handle the lock is taken on.
using LockQueryRunner = std::function<Result<std::vector<Row>>(std::string_view sql)>;

// The one rule behind the three lock forms. Failures: "Select a member
// before redeeming points" (code blank, nothing run), "Could not lock member
// points: {}", "Member was not found in Ardeno Account" (no row or several).
Result<void> member_lock_with(const LockQueryRunner& run, std::string_view member_code);
// On an open transaction.
Result<void> member_row_lock(Transaction& transaction, std::string_view member_code);
// Inside the bill posting's batch: its queued statements are sent first.
Result<void> posting_tx_member_lock(PostingStatementBatch& batch, std::string_view member_code);
// On a connection inside the transaction the caller began on it.
Result<void> member_row_lock_conn(Connection& connection, std::string_view member_code);

// Sum of POINTS over the member's rows that are not cancelled (a NULL
// CANCELLED is not cancelled). The code is used as given.
Result<double> member_point_balance_read(Connection& connection, std::string_view member_code);

// points_per_voucher * count, or "Invalid redemption points".
Result<double> redemption_points_total(double points_per_voucher, std::uint64_t count);

// "Insufficient member points: required {:.3f}, available {:.3f}" when the
// required points exceed the balance (1e-9 tolerance) or the balance is not
// above zero; "Could not validate member point balance" for bad figures.
Result<void> member_points_sufficient(double balance, double required);

// The points the redeeming member pays for the voucher (0 for an owned one).
Result<double> voucher_required_points(const Json& voucher, std::string_view bill_member_code);

// Adds "requiredPoints" (and "pointBalance" when points are to be paid) to
// a voucher check answer, after testing the balance.
Result<Json> voucher_points_check(Connection& connection, Json answer, std::string_view bill_member_code,
                                  const Json& body);

}  // namespace vontrel::accounting::loyalty
