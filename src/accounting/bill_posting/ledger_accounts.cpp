/*
 * Finds the accounts and payment methods that a bill's posting needs: an item's sales account, a
 * tax code's account, a customer's terms and control account, and the method and journal of each
 * payment. Item and tax lookups go through the posting's statement batch, customer and payment
 * lookups straight through the transaction's connection; both give the first row as trimmed texts.
 * Sales accounts found are kept in a cache the caller holds. One function also writes: it adds a
 * missing ledger account, after taking a lock and looking again.
 */
#include "accounting/bill_posting/ledger_accounts.hpp"

#include <fmt/format.h>

#include <array>

#include "accounting/access/row_writers.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

Error account_sql_error(const Error& error, std::string_view sql) {
  return Error(fmt::format("{} | SQL: {}", error.message, sql));
}

// The columns of the first row as trimmed texts; none without a row.
Result<std::optional<std::vector<std::string>>> account_row_texts(Result<std::optional<Row>> row,
                                                                  std::string_view sql) {
  if (!row) return std::unexpected(account_sql_error(row.error(), sql));
  // No row is kept apart from a row with blank columns: the customer terms and payment method
  // lookups treat the two differently.
  if (!*row) return std::optional<std::vector<std::string>>();
  std::vector<std::string> texts;
  for (const Column& column : **row) texts.push_back(column_trimmed_text(column.value));
  return std::optional<std::vector<std::string>>(std::move(texts));
}

Result<std::optional<std::vector<std::string>>> account_row_batch(PostingStatementBatch& batch,
                                                                  const std::string& sql) {
  auto row = batch.query_first_row(sql);
  // When the batch's queue failed, its error goes back as it is; adding this query's SQL would
  // blame the wrong statement.
  if (!row && batch.queue_failed()) return std::unexpected(row.error());
  return account_row_texts(std::move(row), sql);
}

Result<std::optional<std::vector<std::string>>> account_row_direct(Transaction& transaction, const std::string& sql) {
  return account_row_texts(transaction.connection().query_one(sql), sql);
}

// A missing row, a missing column and a blank column all give an empty text, so callers that need
// an account make one test for empty.
std::string account_text_at(const std::optional<std::vector<std::string>>& row, std::size_t index) {
  if (!row || index >= row->size()) return {};
  return (*row)[index];
}

// The prefix keeps an item's return account apart from its sales account: item A1 has the keys
// R:A1 and S:A1.
std::string sales_account_key(bool sales_return, std::string_view item_code) {
  return std::string(sales_return ? "R:" : "S:") + std::string(item_code);
}

}  // namespace

Result<std::string> item_sales_account_get(PostingStatementBatch& batch, SalesAccountCache& cache,
                                           std::string_view item_code, std::string_view document_type) {
  const bool sales_return = document_type == "CN";
  const std::string key = sales_account_key(sales_return, item_code);
  // A hit sends no query at all, so a bill that repeats an item reads its account once.
  if (auto cached = cache.find(key); cached != cache.end()) return cached->second;

  // The ranges keep the rows the case-insensitive match can take and read
  // them through the index on CODE: an item without a group would
  // otherwise cost a read of every item.
  const std::string item_sql = fmt::format(
      "SELECT FIRST 1 G.CASHSALES, G.SALESRETURNED FROM ST_ITEM I JOIN ST_GROUP G ON I.STOCKGROUP=G.CODE "
      "WHERE {} AND UPPER(I.CODE)=UPPER({})",
      sql_code_case_ranges("I.CODE", item_code), sql_quote(item_code));
  auto group = account_row_batch(batch, item_sql);
  if (!group) return std::unexpected(group.error());
  std::string account;
  if (shared::eq_ignore_ascii_case(document_type, "CN")) account = account_text_at(*group, 1);
  // A credit note whose group has no return account takes the group's cash sales account. With
  // CASHSALES 500-000 and SALESRETURNED blank, a CN gets 500-000.
  if (account.empty()) account = account_text_at(*group, 0);
  // Reached when the item has no group or the group's accounts are blank; the database-wide
  // default then applies.
  if (account.empty()) {
    const std::string registry_sql = fmt::format("SELECT FIRST 1 RVALUE FROM SY_REGISTRY WHERE RNAME={}",
                                                 sql_quote(sales_return ? "SalesReturnAccount" : "CashSalesAccount"));
    auto registry = account_row_batch(batch, registry_sql);
    if (!registry) return std::unexpected(registry.error());
    account = account_text_at(*registry, 0);
  }
  if (account.empty()) return fail(fmt::format("Can't find sales account for item: {}", item_code));
  // Only an account that was found is remembered. A failed lookup leaves no entry, so the next
  // call for the item reads again.
  cache.emplace(key, account);
  return account;
}

// The result is one of the fixed names below, which is why the caller can put it into its SQL
// unquoted.
Result<std::string> tax_account_column_pick(const ColumnCache& cache) {
  const auto tax = cache.find("TAX");
  if (tax == cache.end()) return fail("Missing column cache for TAX");
  constexpr std::array<std::string_view, 6> candidates = {"TAXACCOUNT", "TAXACC",    "OUTPUTTAXACC",
                                                          "ACCOUNT",    "GLACCOUNT", "ACCOUNTCODE"};
  // The order of the list is the preference: a TAX table with both ACCOUNT and TAXACC gives
  // TAXACC.
  for (std::string_view column : candidates) {
    if (tax->second.columns.contains(std::string(column))) return std::string(column);
  }
  return fail("TAX table has no supported tax account column");
}

Result<std::string> tax_code_lookup(PostingStatementBatch& batch, const ColumnCache& cache, std::string_view tax_code) {
  // A line without a tax code is normal and gives an empty account with no error, so the caller
  // must be ready for an empty result.
  if (shared::trim(tax_code).empty()) return std::string();
  auto column = tax_account_column_pick(cache);
  if (!column) return std::unexpected(column.error());
  const std::string sql = fmt::format("SELECT FIRST 1 {} FROM TAX WHERE CODE={}", *column, sql_quote(tax_code));
  auto row = account_row_batch(batch, sql);
  if (!row) return std::unexpected(row.error());
  std::string account = account_text_at(*row, 0);
  // An unknown tax code and a known one with a blank account end in the same refusal, since
  // neither gives the tax an account to go to.
  if (account.empty()) return fail(fmt::format("Can't found Tax Code : {}", tax_code));
  return account;
}

Result<std::optional<CustomerTermsArea>> customer_terms_area_get(Transaction& transaction,
                                                                 std::string_view customer_code) {
  const std::string sql = fmt::format("SELECT FIRST 1 CREDITTERM, AREA FROM AR_CUSTOMER WHERE CODE={}",
                                      sql_quote(customer_code));
  auto row = account_row_direct(transaction, sql);
  if (!row) return std::unexpected(row.error());
  // An unknown customer gives an empty optional; a known one with blank terms or area gives a
  // value with empty texts.
  if (!*row) return std::optional<CustomerTermsArea>();
  return std::optional<CustomerTermsArea>(CustomerTermsArea{account_text_at(*row, 0), account_text_at(*row, 1)});
}

// Does not fail: each lookup that errors or finds a blank is passed over, and the customer code
// itself is the last resort.
Result<std::string> customer_control_account_get(Transaction& transaction, std::string_view customer_code) {
  const std::array<std::string, 2> lookups = {
      fmt::format("SELECT FIRST 1 CONTROLACC FROM AR_CUSTOMER WHERE CODE={}", sql_quote(customer_code)),
      fmt::format("SELECT FIRST 1 CODE FROM GL_ACC WHERE CODE={}", sql_quote(customer_code)),
  };
  // An accounting database as shipped has no CONTROLACC column: a lookup
  // that fails counts as one that found nothing, so the customer's own
  // account, else its code, carries the bill.
  for (const std::string& sql : lookups) {
    auto row = account_row_direct(transaction, sql);
    if (!row) continue;
    std::string account = account_text_at(*row, 0);
    if (!account.empty()) return account;
  }
  return std::string(customer_code);
}

Result<ResolvedPaymentMethod> payment_method_journal_get(Transaction& transaction, const BillPaymentRow& payment) {
  const std::string code(shared::trim(payment.account_code));
  // Every type other than CASH, in any letter case, counts as BANK. The journal steers only the
  // two searches below that have to choose among methods.
  const std::string journal = shared::eq_ignore_ascii_case(payment.payment_type, "CASH") ? "CASH" : "BANK";
  auto found = [](const std::optional<std::vector<std::string>>& row) {
    return ResolvedPaymentMethod{account_text_at(row, 0), account_text_at(row, 1)};
  };
  if (!code.empty()) {
    auto own = account_row_direct(
        transaction, fmt::format("SELECT FIRST 1 CODE, JOURNAL FROM PMMETHOD WHERE CODE={}", sql_quote(code)));
    if (!own) return std::unexpected(own.error());
    // A method with exactly this code wins whatever its journal, so the journal returned is the
    // method's own and may differ from the one derived from the payment type.
    if (*own) return found(*own);
    // The code may name a parent ledger account instead. Its child accounts that are payment
    // methods of the wanted journal are then candidates, and the lowest code wins: with children
    // 310-001 and 310-002 both in BANK, a card payment on the parent gets 310-001.
    auto under_group = account_row_direct(
        transaction,
        fmt::format("SELECT FIRST 1 PM.CODE, PM.JOURNAL FROM GL_ACC P JOIN GL_ACC A ON A.PARENT=P.DOCKEY JOIN PMMETHOD "
                    "PM ON PM.CODE=A.CODE WHERE P.CODE={} AND UPPER(PM.JOURNAL)={} ORDER BY PM.CODE",
                    sql_quote(code), sql_quote(journal)));
    if (!under_group) return std::unexpected(under_group.error());
    if (*under_group) return found(*under_group);
    // A code the accounting database does not know is refused: sending its
    // money to the first method of the journal would post it to an account
    // the counter never chose.
    return fail(fmt::format("Payment Code does not Exist Code : {}", code));
  }
  // Only a payment without a code gets here, and it takes the journal's first method by code.
  auto by_journal = account_row_direct(
      transaction, fmt::format("SELECT FIRST 1 CODE, JOURNAL FROM PMMETHOD WHERE UPPER(JOURNAL)={} ORDER BY CODE",
                               sql_quote(journal)));
  if (!by_journal) return std::unexpected(by_journal.error());
  if (*by_journal) return found(*by_journal);
  return fail(fmt::format("Payment Code does not Exist Code : {}", code));
}

bool payment_is_credit_term(const BillPaymentRow& payment) {
  return shared::eq_ignore_ascii_case(payment.payment_type, "CREDIT TERM");
}

// Keeps the order of the rows and leaves out credit term rows, which bring in no money, and rows
// whose amount does not count.
std::vector<BillPaymentRow> counted_payments(std::span<const BillPaymentRow> rows) {
  std::vector<BillPaymentRow> counted;
  for (const BillPaymentRow& row : rows) {
    if (!payment_is_credit_term(row) && money_counts(row.amount)) counted.push_back(row);
  }
  return counted;
}

// The result runs parallel to counted_payments of the same rows, not to the rows themselves. For
// CASH 50, CREDIT TERM 100 and CARD 30, index 1 is the card's method. The first payment that
// cannot be resolved ends the whole call.
Result<std::vector<ResolvedPaymentMethod>> counted_payment_methods_resolve(Transaction& transaction,
                                                                           std::span<const BillPaymentRow> rows) {
  std::vector<ResolvedPaymentMethod> methods;
  for (const BillPaymentRow& row : counted_payments(rows)) {
    auto method = payment_method_journal_get(transaction, row);
    if (!method) return std::unexpected(method.error());
    methods.push_back(std::move(*method));
  }
  return methods;
}

// Counts, locks, counts again and only then inserts. A blank code, or an account that is already
// there, returns success without touching the lock.
Result<void> gl_account_ensure(Transaction& transaction, const ColumnCache& cache, std::string_view account_code,
                               std::string_view description, OwnLockStatement lock_statement,
                               const std::function<Result<void>()>& before_lock) {
  if (shared::trim(account_code).empty()) return {};
  const std::string count_sql = fmt::format("SELECT COUNT(*) FROM GL_ACC WHERE CODE={}", sql_quote(account_code));
  auto existing = ardenoacc_query_conn(transaction, count_sql);
  if (!existing) return std::unexpected(existing.error());
  if (*existing > 0) return {};
  // Without column knowledge of GL_ACC no insert can be built, so the account is left missing and
  // the call still succeeds.
  if (!cache.contains("GL_ACC")) return {};
  // Another counter may be inserting the same account: once it holds the
  // code's lock no more, its committed account is counted here.
  const std::vector<std::string> code = {std::string(account_code)};
  // Runs only when the lock is really about to be taken; its failure ends the call before any lock
  // is held.
  if (before_lock) {
    if (auto done = before_lock(); !done) return done;
  }
  if (auto locked = own_locks_take(transaction.connection(), own_lock_slot_names(ledger_account_code_lock_family, code),
                                   lock_statement);
      !locked) {
    return locked;
  }
  // The first count was made without the lock and may be out of date by now; inserting on its word
  // could add the account twice.
  existing = ardenoacc_query_conn(transaction, count_sql);
  if (!existing) return std::unexpected(existing.error());
  if (*existing > 0) return {};
  // The new account is placed beside the customer accounts already there, under the parent of one
  // of them.
  auto parent = ardenoacc_query_conn(
      transaction, "SELECT FIRST 1 PARENT FROM GL_ACC WHERE SPECIALACCTYPE='DR' AND PARENT IS NOT NULL AND PARENT>0");
  if (!parent) return std::unexpected(parent.error());
  // Drawn after the second count, so that no key is used up for an account that turns out to
  // exist.
  auto key = ardenoacc_gen_id(transaction.connection(), "GL_ACC", 1);
  if (!key) return std::unexpected(key.error());
  const AccRow row = {
      {"DOCKEY", AccValue::Int(*key)},
      {"CODE", AccValue::Text(std::string(account_code))},
      {"DESCRIPTION", AccValue::Text(std::string(description.empty() ? account_code : description))},
      {"ACCTYPE", AccValue::Text("CA")},
      {"SPECIALACCTYPE", AccValue::Text("DR")},
      {"PARENT", AccValue::Int(*parent)},
      {"CASHFLOWTYPE", AccValue::Int(0)},
  };
  auto statement = acc_insert_row(cache, "GL_ACC", row);
  if (!statement) return std::unexpected(statement.error());
  auto inserted = transaction.connection().execute(statement->sql, statement->params);
  if (!inserted) {
    return fail(fmt::format("Insert GL_ACC failed: {} | SQL: {}", inserted.error().message, statement->sql));
  }
  return {};
}

}  // namespace vontrel::accounting::bill_posting
