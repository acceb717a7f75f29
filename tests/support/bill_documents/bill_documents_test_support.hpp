/*
 * Gives a test a database of its own and a single call that takes a bill from its JSON body to
 * committed rows. The fixture opens the database and one connection in SetUp; write() and dump()
 * both use that connection, so a dump taken after a write shows what that write left. The sales
 * account cache lives as long as the fixture and is shared by its writes. After the test body,
 * TearDown checks the accounting invariants on whatever was committed.
 */
#pragma once
// Helpers of the bill documents tests: a fresh accounting database with the
// posting data, a bill written through bill_documents_write in a transaction
// of its own (committed on success, rolled back on failure), and table dumps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/bill_documents_writer.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "accounting/loyalty/posting_redemption_check.hpp"
#include "accounting/loyalty/voucher_check.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting::bill_posting::test {

using testing::FirebirdTestDatabase;

// Loaded in this order, each file committed before the next, so a file can build on the tables and
// rows of those ahead of it.
inline const std::vector<std::string> documents_fixture = {"schema.sql", "generators.sql", "posting.sql", "loyalty.sql",
                                                           "bill_documents.sql"};

inline LoyaltyPostingServices loyalty_services() {
  return {loyalty::point_redemption_check, loyalty::bill_vouchers_check, loyalty::point_redemption_locks_member};
}

// Each row as its values joined with "|", one line a row.
inline std::string dump_rows(Connection& connection, const std::string& sql) {
  auto rows = connection.query(sql);
  // The failure becomes the dump's text, so a comparison with expected rows fails showing the
  // database's message. A query without rows gives an empty string instead.
  if (!rows) return "query failed: " + rows.error().message;
  std::string text;
  for (const Row& row : *rows) {
    std::vector<std::string> values;
    for (const Column& column : row)
      values.push_back(column.value.is_null() ? "NULL" : column_trimmed_text(column.value));
    // A row of 7, NULL and A1 becomes "7|NULL|A1" and a line end.
    text += fmt::format("{}\n", fmt::join(values, "|"));
  }
  return text;
}

// Every row of every table a posting may touch, to tell whether anything
// changed.
inline std::string whole_dump(Connection& connection) {
  std::string text;
  std::vector<std::string> tables(bill_documents_column_tables().begin(), bill_documents_column_tables().end());
  tables.insert(tables.end(), {"ST_ITEM", "AR_CUSTOMER"});
  for (const std::string& table : tables) {
    text += table + "\n" + dump_rows(connection, fmt::format("SELECT * FROM {} ORDER BY 1", table));
  }
  return text;
}

// The steps the posting sequence runs before the writer, then the writer.
inline Result<void> write_bill(Connection& connection, const Json& body, SalesAccountCache& sales_accounts) {
  // A body that does not parse is returned as an error before a transaction is begun.
  auto request = bill_posting_request_parse(body);
  if (!request) return std::unexpected(request.error());
  const BillDocumentSet& documents = bill_document_set_for(request->sl_cs.docamt);
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  const std::vector<std::string> tables(bill_documents_column_tables().begin(), bill_documents_column_tables().end());
  // The steps run in a lambda so that a failure in any of them comes back to one place, where the
  // transaction is rolled back.
  auto written = [&]() -> Result<void> {
    auto columns = ardenoacc_table_columns_conn(*transaction, tables);
    if (!columns) return std::unexpected(columns.error());
    auto customer = customer_terms_area_get(*transaction, request->sl_cs.code);
    if (!customer) return std::unexpected(customer.error());
    auto control = customer_control_account_get(*transaction, request->sl_cs.code);
    if (!control) return std::unexpected(control.error());
    auto methods = counted_payment_methods_resolve(*transaction, request->payment_received);
    if (!methods) return std::unexpected(methods.error());
    // The input points at the request and the document set rather than holding them, so both must
    // outlive the write. A customer for whom no terms and area are found gets default ones.
    const BillDocumentsInput input{&*request, &documents, customer->value_or(CustomerTermsArea{}), *control, *methods};
    return bill_documents_write(*transaction, *columns, sales_accounts, input, loyalty_services());
  }();
  if (!written) {
    (void)transaction->rollback();
    // The error of the failed step is returned, not the rollback's.
    return written;
  }
  return transaction->commit();
}

class BillDocumentsDatabase : public ::testing::Test {
 protected:
  // Override to load other files; SetUp runs after construction, so it calls the derived version.
  virtual std::vector<std::string> fixtures() const { return documents_fixture; }

  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create(fixtures());
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
    auto connected = ardenoacc_connect(db->settings());
    ASSERT_TRUE(connected) << connected.error().message;
    connection.emplace(std::move(*connected));
  }
  void TearDown() override {
    // Without a database, as when SetUp stopped early, there is nothing to check.
    if (db) EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }

  Result<void> write(const Json& body) { return write_bill(*connection, body, sales_accounts); }
  std::string dump(const std::string& sql) { return dump_rows(*connection, sql); }

  // Declared before the connection, so it is destroyed after it: the connection closes before the
  // database file is removed.
  std::optional<FirebirdTestDatabase> db;
  std::optional<Connection> connection;
  SalesAccountCache sales_accounts;
};

}  // namespace vontrel::accounting::bill_posting::test
