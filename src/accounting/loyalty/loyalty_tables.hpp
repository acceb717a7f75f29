#pragma once
// SL_PT (point movements and vouchers) and VOUCHER_HD (voucher batch
// headers): their columns, and their creation or completion on demand.
// Several counters may set the tables up at once; a step that fails because
// another counter did the work meanwhile counts as done.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::loyalty {

struct LoyaltyColumn {
  std::string_view name;
  std::string_view type;  // as it goes into CREATE TABLE and ALTER TABLE ... ADD
};

std::span<const LoyaltyColumn> sl_pt_columns();
std::span<const LoyaltyColumn> voucher_hd_columns();

inline constexpr std::string_view voucher_setup_not_ready =
    "Voucher setup is not ready. Please try again or contact support.";

// Both tables with all their columns and both generators, or the not-ready
// text (the technical failure goes to the error stream as "Voucher setup
// failed: {}").
Result<void> voucher_tables_ensure(Connection& connection);
// The same with the technical failure text, for callers that report it.
Result<void> voucher_tables_setup(Connection& connection);

bool voucher_tables_complete(const ColumnCache& cache);

// Creates the missing tables and adds the missing columns in one
// transaction; a failure leaves both tables as they were.
Result<void> sl_pt_table_ensure(Connection& connection, const ColumnCache& cache);

// Whether SL_PT carries the columns a redeemed voucher is released through.
bool sl_pt_has_voucher_columns(const std::set<std::string>* sl_pt_columns);

}  // namespace vontrel::accounting::loyalty
