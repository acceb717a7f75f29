#pragma once
// The checks and statement runs that customer creation and update share.
// All of them work on the caller's open connection; the checks never write.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::customers {

// The statements of one customer write, in the order they run: the ledger
// sub-account, the customer, its billing branch.
using CustomerStatements = std::array<std::string, 3>;

// None when the body names no credit term; else the TERMS code as stored
// (trimmed). Fails when TERMS lacks it.
Result<std::optional<std::string>> customer_credit_term_check(Connection& connection, const Json& body);

// Every non-blank text the write will store must fit its column in the
// connected database. With a control account, the branch name "BILLING"
// is checked too (creation only).
Result<void> customer_text_lengths_check(Connection& connection, const Json& body, std::string_view code,
                                         const std::optional<std::string>& credit_term,
                                         const std::optional<std::string>& control_account);

// Runs the three inserts inside the caller's transaction, which the caller
// commits or rolls back. Failure: "{} | SQL: {}".
Result<void> customer_create_statements_run(Transaction& transaction, const CustomerStatements& statements);

// Runs the three updates in one transaction of its own and commits. A
// statement that changes no row rolls back and answers "update {} Fail (no
// record)" with `missing_row` set.
Result<void> customer_save_statements_run(Connection& connection, const CustomerStatements& statements,
                                          bool& missing_row);

// Whether a failure text is the database refusing a duplicate key.
bool duplicate_key_failure(std::string_view text);

}  // namespace vontrel::accounting::customers
