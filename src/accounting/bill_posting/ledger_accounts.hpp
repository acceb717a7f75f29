#pragma once
// The accounts and codes a bill posting needs: the sales or sales-return
// account of an item, the GL account of a tax code, the payment method and
// journal of a payment, the customer's control account, terms and area, and
// the customer's own GL account, created when missing.
//
// A failed query is a failure here, never a default: an account read wrongly
// would post the bill to the wrong ledger.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/own_locks.hpp"
#include "accounting/bill_posting/request_rows.hpp"
#include "accounting/access/statement_batch.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

// The sales account cache of a PostingConnection: keyed by whether the
// document is a sales return and the item code exactly as sent.
using SalesAccountCache = std::unordered_map<std::string, std::string>;

// The item's stock group account (SALESRETURNED for "CN" when set, else
// CASHSALES), else the registry's CashSalesAccount or SalesReturnAccount;
// "Can't find sales account for item: {}" when neither has one.
Result<std::string> item_sales_account_get(PostingStatementBatch& batch, SalesAccountCache& cache,
                                           std::string_view item_code, std::string_view document_type);

// The TAX column that holds the GL account.
Result<std::string> tax_account_column_pick(const ColumnCache& cache);
// The empty account for a blank code; "Can't found Tax Code : {}" for a code
// without an account.
Result<std::string> tax_code_lookup(PostingStatementBatch& batch, const ColumnCache& cache, std::string_view tax_code);

struct CustomerTermsArea {
  std::string credit_term;
  std::string area;
};
// None when no customer has the code.
Result<std::optional<CustomerTermsArea>> customer_terms_area_get(Transaction& transaction,
                                                                 std::string_view customer_code);

// The customer's CONTROLACC, else its own GL account, else the code itself.
// A lookup that fails counts as empty, so this always answers an account.
Result<std::string> customer_control_account_get(Transaction& transaction, std::string_view customer_code);

// The PMMETHOD row a payment posts to: CODE (also its GL account) and JOURNAL.
struct ResolvedPaymentMethod {
  std::string code;
  std::string journal;
  bool operator==(const ResolvedPaymentMethod&) const = default;
};
// By the row's account code; a code that names a GL group gives the first
// payment method under it with the payment's journal; only a payment without
// a code takes the first method of its journal. Anything else is refused
// with "Payment Code does not Exist Code : {}".
Result<ResolvedPaymentMethod> payment_method_journal_get(Transaction& transaction, const BillPaymentRow& payment);

// Counted payments: not "CREDIT TERM" (ASCII case ignored) and above 0.004
// in magnitude, in row order.
bool payment_is_credit_term(const BillPaymentRow& payment);
std::vector<BillPaymentRow> counted_payments(std::span<const BillPaymentRow> rows);
// The method of each counted payment, in order.
Result<std::vector<ResolvedPaymentMethod>> counted_payment_methods_resolve(Transaction& transaction,
                                                                           std::span<const BillPaymentRow> rows);

// The lock family of GL account codes in the program's own lock table.
inline constexpr std::string_view ledger_account_code_lock_family = "GL_ACC";

// Gives the customer a GL account of its own (code = customer code) under
// the debtor group, unless one exists or GL_ACC is not in the column cache.
// A missing account is looked for again under the code's lock, taken with
// `lock_statement`, so that the first bills of one new customer on two
// counters insert it once: the second finds the first one's account.
// `before_lock`, when given, runs just before that lock is taken (a posting
// takes its items first: stock_rows_lock.hpp).
Result<void> gl_account_ensure(Transaction& transaction, const ColumnCache& cache, std::string_view account_code,
                               std::string_view description, OwnLockStatement lock_statement,
                               const std::function<Result<void>()>& before_lock = {});

}  // namespace vontrel::accounting::bill_posting
