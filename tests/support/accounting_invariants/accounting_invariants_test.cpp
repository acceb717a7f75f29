// The bookkeeper's checks tested themselves: on a fresh accounting database
// with the posting data (its history whole) nothing is reported, and each
// violation planted on its own is reported by its invariant and by no
// other.
#include "accounting_invariants/accounting_invariants.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "firebird/firebird_test_database.hpp"

namespace vontrel::testing {
namespace {

const std::vector<std::string> posting_fixtures = {"schema.sql",  "generators.sql",     "posting.sql",
                                                   "loyalty.sql", "bill_documents.sql", "posting_run.sql"};

constexpr const char* ledger_line =
    "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
    "CR, LOCALDR, LOCALCR) VALUES ";

// A receipt of 2.00 into the cash account: its cash book `book` under
// group `group`, and its two ledger lines pointing at `cash_from` and
// `sales_from` (the cash book, or one of its lines).
std::string receipt(const char* number, int book, int group, int cash_from, int sales_from, int first_line = 990001) {
  return fmt::format("INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, DOCAMT, FROMDOCTYPE) VALUES ({1}, '{0}', "
                     "'OR', {2}, 2, 'PM');\n",
                     number, book, group) +
         std::string(ledger_line) +
         fmt::format("({4}, FALSE, FALSE, {1}, '{0}', 'OR', {2}, 'M', '320-000', 2, 0, 2, 0);\n", number, group,
                     cash_from, sales_from, first_line) +
         ledger_line +
         fmt::format("({3}, FALSE, FALSE, {1}, '{0}', 'OR', {2}, 'S', '500-000', 0, 2, 0, 2);\n", number, group,
                     sales_from, first_line + 1);
}

struct Planted {
  const char* invariant;  // how its reports begin
  std::string sql;
};

const Planted planted[] = {
    {"ledger group does not balance",
     std::string(ledger_line) + "(990001, FALSE, FALSE, 990001, 'JV-1', 'JE', 0, 'S', '500-000', 5, 0, 5, 0);"},
    {"stock balance is not the sum of movements", "UPDATE ST_ITEM SET BALSQTY=BALSQTY+1 WHERE CODE='A100';"},
    {"customer outstanding is not receivables less knock-offs",
     "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+1 WHERE CODE='300-C0001';"},
    {"knock-offs exceed their document", "UPDATE AR_KNOCKOFF SET KOAMT=6, LOCALKOAMT=6 WHERE DOCKEY=70;\n"
                                         "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-0.5 WHERE CODE='300-C0001';"},
    {"cash sale without exactly one receivable",
     "INSERT INTO SL_CS (DOCKEY, DOCNO, CODE, DOCAMT, CANCELLED) VALUES (990001, 'CS-X1', 'M002', 0, FALSE);"},
    {"sales return without exactly one receivable",
     "INSERT INTO SL_CN (DOCKEY, DOCNO, CODE, DOCAMT, CANCELLED) VALUES (990001, 'CN-X1', 'M002', 0, FALSE);"},
    {"payment or cash book without its ledger lines",
     "INSERT INTO AR_PM (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT) VALUES (990001, 'OR-X1', 'M002', 990001, 0);"},
    {"ledger group without its document",
     std::string(ledger_line) +
         "(990001, FALSE, FALSE, 990002, 'INV-X1', 'IV', 990001, 'M', '500-000', 1, 0, 1, 0);\n" + ledger_line +
         "(990002, FALSE, FALSE, 990002, 'INV-X1', 'IV', 990001, 'S', '500-000', 0, 1, 0, 1);"},
    {"knock-off of a document that does not exist",
     "INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT) VALUES "
     "(990001, 'PM', 'IV', 990001, 2210, 0, 0);"},
    {"invoice's paid amount is not its knock-offs", "UPDATE AR_IV SET PAYMENTAMT=1 WHERE DOCKEY=2210;"},
    {"payment's applied amount is not its knock-offs",
     "ALTER TABLE AR_PM ADD UNAPPLIEDAMT D_AMOUNT;\nCOMMIT;\nUPDATE AR_PM SET UNAPPLIEDAMT=0;\n"
     "UPDATE AR_PM SET UNAPPLIEDAMT=1 WHERE DOCKEY=11;"},
    {"refund's applied amount is not its knock-offs",
     "ALTER TABLE AR_CF ADD UNAPPLIEDAMT D_AMOUNT;\nCOMMIT;\n"
     "INSERT INTO AR_CF (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, UNAPPLIEDAMT, CANCELLED) VALUES "
     "(990001, 'CF-X1', '300-C0001', 990003, 2, 0, FALSE);\n" +
         std::string(ledger_line) +
         "(990001, FALSE, FALSE, 990003, 'CF-X1', 'PV', 0, 'S', '300-C0001', 2, 0, 2, 0);\n" + ledger_line +
         "(990002, FALSE, FALSE, 990003, 'CF-X1', 'PV', 0, 'S', '320-000', 0, 2, 0, 2);"},
    {"receivable of a sale or return without its ledger lines",
     "INSERT INTO SL_CS (DOCKEY, DOCNO, CODE, DOCAMT, CANCELLED) VALUES (990001, 'CS-X3', 'M002', 0, FALSE);\n"
     "INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED) VALUES "
     "(990001, 'CS-X3', 'M002', 990004, 0, FALSE);"},
    {"receivable of a sale or return without its ledger lines",
     "INSERT INTO SL_CN (DOCKEY, DOCNO, CODE, DOCAMT, CANCELLED) VALUES (990001, 'CN-X6', 'M002', 0, FALSE);\n"
     "INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED) VALUES "
     "(990001, 'CN-X6', 'M002', 990014, 0, FALSE);"},
    {"customer's documents are not their debtor lines' balance",
     "UPDATE GL_TRANS SET DR=6, LOCALDR=6 WHERE DOCKEY=5303;\nUPDATE GL_TRANS SET CR=6, LOCALCR=6 WHERE "
     "DOCKEY=5304;"},
    // The other direction: the debtor lines fall short of the documents.
    {"customer's documents are not their debtor lines' balance",
     "UPDATE GL_TRANS SET DR=5, LOCALDR=5 WHERE DOCKEY=5303;\nUPDATE GL_TRANS SET CR=5, LOCALCR=5 WHERE "
     "DOCKEY=5304;"},
    // A live credit note whose debtor line is short of its amount; the
    // outstanding amount follows the credit note.
    {"customer's documents are not their debtor lines' balance",
     "INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED) VALUES (990001, 'CN-X3', '300-C0001', "
     "990008, 3, FALSE);\n" +
         std::string(ledger_line) +
         "(990001, FALSE, FALSE, 990008, 'CN-X3', 'CN', 990001, 'M', '300-C0001', 0, 2, 0, 2);\n" + ledger_line +
         "(990002, FALSE, FALSE, 990008, 'CN-X3', 'CN', 990001, 'S', '500-000', 2, 0, 2, 0);\n"
         "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-3 WHERE CODE='300-C0001';"},
    // A live credit note with its ledger whole, the outstanding amount left
    // as it was.
    {"customer outstanding is not receivables less knock-offs",
     "INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED) VALUES (990001, 'CN-X4', '300-C0001', "
     "990009, 3, FALSE);\n" +
         std::string(ledger_line) +
         "(990001, FALSE, FALSE, 990009, 'CN-X4', 'CN', 990001, 'M', '300-C0001', 0, 3, 0, 3);\n" + ledger_line +
         "(990002, FALSE, FALSE, 990009, 'CN-X4', 'CN', 990001, 'S', '500-000', 3, 0, 3, 0);"},
    // A credit note's lines whose credit note does not exist.
    {"ledger group without its document",
     std::string(ledger_line) + "(990001, FALSE, FALSE, 990013, 'CN-X5', 'CN', 990001, 'M', '510-000', 2, 0, 2, 0);\n" +
         ledger_line + "(990002, FALSE, FALSE, 990013, 'CN-X5', 'CN', 990002, 'S', '500-000', 0, 2, 0, 2);"},
    // A receipt's lines whose cash book does not exist.
    {"ledger group without its document",
     std::string(ledger_line) + "(990001, FALSE, FALSE, 990010, 'OR-X1', 'OR', 990011, 'M', '320-000', 2, 0, 2, 0);\n" +
         ledger_line + "(990002, FALSE, FALSE, 990010, 'OR-X1', 'OR', 990012, 'S', '500-000', 0, 2, 0, 2);"},
    // A receipt's cash book line whose cash book line does not exist, its
    // cash book and its other line whole.
    {"cash book line without its cash book",
     "INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, DOCAMT, FROMDOCTYPE) VALUES (990011, 'OR-X2', 'OR', "
     "990010, 2, 'PM');\n" +
         std::string(ledger_line) +
         "(990001, FALSE, FALSE, 990010, 'OR-X2', 'OR', 990011, 'M', '320-000', 2, 0, 2, 0);\n" + ledger_line +
         "(990002, FALSE, FALSE, 990010, 'OR-X2', 'OR', 990012, 'S', '500-000', 0, 2, 0, 2);"},
    // A receipt's line pointing at another receipt's cash book, each cash
    // book and its group whole otherwise.
    {"cash book line without its cash book",
     receipt("OR-X3", 990011, 990010, 990011, 990021) + receipt("OR-X4", 990021, 990020, 990021, 990021, 990003)},
    // A receipt's line pointing at a line of another receipt's cash book.
    {"cash book line without its cash book",
     receipt("OR-X5", 990011, 990010, 990011, 990031) + receipt("OR-X6", 990021, 990020, 990021, 990021, 990003) +
         "INSERT INTO GL_CBDTL (DTLKEY, DOCKEY, SEQ, AMOUNT, LOCALAMOUNT) VALUES (990031, 990021, 1, 2, 2);"},
    {"document number written twice", "INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED) VALUES "
                                      "(990001, 'CN-X2', 'M002', 990006, 0, TRUE);\n"
                                      "INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED) VALUES "
                                      "(990002, 'CN-X2', 'M002', 990007, 0, TRUE);"},
};

// What a check must not take for a violation: a receipt whose lines point
// at its cash book and at the cash book's own line, and an invoice whose
// debtor line is on the debtors' control account (300-000).
// The first violation of `invariant` planted above.
const std::string& planted_violation(std::string_view invariant) {
  const auto* found = std::ranges::find(planted, invariant, &Planted::invariant);
  if (found == std::end(planted)) throw std::logic_error(fmt::format("no violation of {} is planted", invariant));
  return found->sql;
}

TEST(AccountingInvariants, WhatTheChecksAllowIsReportedByNone) {
  VONTREL_REQUIRE_FIREBIRD();
  const std::string allowed[] = {
      receipt("OR-X7", 990011, 990010, 990011, 990031) +
          "INSERT INTO GL_CBDTL (DTLKEY, DOCKEY, SEQ, AMOUNT, LOCALAMOUNT) VALUES (990031, 990011, 1, 2, 2);",
      "INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, PAYMENTAMT) VALUES (990001, 'INV-X2', "
      "'300-C0001', 990015, 4, FALSE, 0);\n" +
          std::string(ledger_line) +
          "(990001, FALSE, FALSE, 990015, 'INV-X2', 'IV', 990001, 'M', '300-000', 4, 0, 4, 0);\n" + ledger_line +
          "(990002, FALSE, FALSE, 990015, 'INV-X2', 'IV', 990001, 'S', '500-000', 0, 4, 0, 4);\n"
          "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+4 WHERE CODE='300-C0001';",
  };
  for (const std::string& sql : allowed) {
    SCOPED_TRACE(sql);
    auto db = FirebirdTestDatabase::create(posting_fixtures);
    ASSERT_TRUE(db) << db.error().message;
    auto done = db->run_isql(sql + "\nCOMMIT;");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(accounting_invariant_violations(db->settings()), std::vector<std::string>{});
  }
}

// The checks that depend on the layout, each with its own violation
// planted: reported where the layout has the columns the check names, and
// not where it lacks one of them, while a violation of another check
// planted beside it is still reported there.
TEST(AccountingInvariants, ALayoutCheckReportsItsViolationOnlyWhereTheLayoutHasItsColumns) {
  VONTREL_REQUIRE_FIREBIRD();
  // Each planted with the first violation of its invariant above.
  struct Case {
    const char* invariant;
    const char* column_dropped;
  };
  const Case cases[] = {
      {"invoice's paid amount is not its knock-offs", "ALTER TABLE AR_IV DROP PAYMENTAMT;"},
      {"payment's applied amount is not its knock-offs", "ALTER TABLE AR_PM DROP UNAPPLIEDAMT;"},
      {"refund's applied amount is not its knock-offs", "ALTER TABLE AR_CF DROP CANCELLED;"},
      {"customer's documents are not their debtor lines' balance", "ALTER TABLE GL_ACC DROP SPECIALACCTYPE;"},
  };
  const std::string other = "UPDATE ST_ITEM SET BALSQTY=BALSQTY+1 WHERE CODE='A100';";
  const std::string other_invariant = "stock balance is not the sum of movements (";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.invariant);
    for (const bool dropped : {false, true}) {
      SCOPED_TRACE(dropped ? "the column dropped" : "the layout whole");
      auto db = FirebirdTestDatabase::create(posting_fixtures);
      ASSERT_TRUE(db) << db.error().message;
      std::string sql = planted_violation(c.invariant) + "\n" + other + "\nCOMMIT;";
      if (dropped) sql += fmt::format("\n{}\nCOMMIT;", c.column_dropped);
      auto done = db->run_isql(sql);
      ASSERT_TRUE(done) << done.error().message;
      const std::vector<std::string> violations = accounting_invariant_violations(db->settings());
      const auto reported = [&](const std::string& invariant) {
        return std::ranges::count_if(violations, [&](const std::string& v) { return v.starts_with(invariant); });
      };
      EXPECT_EQ(reported(std::string(c.invariant) + " ("), dropped ? 0 : 1)
          << fmt::format("{}", fmt::join(violations, "\n"));
      EXPECT_EQ(reported(other_invariant), 1) << fmt::format("{}", fmt::join(violations, "\n"));
      EXPECT_EQ(static_cast<std::size_t>(reported(std::string(c.invariant) + " (") + reported(other_invariant)),
                violations.size())
          << fmt::format("{}", fmt::join(violations, "\n"));
    }
  }
}

TEST(AccountingInvariants, TheHistoryAsShippedBreaksNone) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create(posting_fixtures);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(accounting_invariant_violations(db->settings()), std::vector<std::string>{});
}

TEST(AccountingInvariants, EachPlantedViolationIsReportedByItsInvariantAlone) {
  VONTREL_REQUIRE_FIREBIRD();
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.invariant);
    auto db = FirebirdTestDatabase::create(posting_fixtures);
    ASSERT_TRUE(db) << db.error().message;
    auto done = db->run_isql(p.sql + "\nCOMMIT;");
    ASSERT_TRUE(done) << done.error().message;
    const std::vector<std::string> violations = accounting_invariant_violations(db->settings());
    ASSERT_FALSE(violations.empty());
    for (const std::string& violation : violations) {
      EXPECT_TRUE(violation.starts_with(std::string(p.invariant) + " (")) << violation;
    }
  }
}

// A check whose query uses a column the layout lacks but that is not among
// the columns it names as needed reports that it failed: only a named
// column lets a check stand aside, never its query's failure.
TEST(AccountingInvariants, ACheckThatFailsOnAColumnItDoesNotNameIsReported) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create(posting_fixtures);
  ASSERT_TRUE(db) << db.error().message;
  auto dropped = db->run_isql("ALTER TABLE GL_TRANS DROP LOCALDR;\nCOMMIT;");
  ASSERT_TRUE(dropped) << dropped.error().message;
  const std::vector<std::string> violations = accounting_invariant_violations(db->settings());
  ASSERT_EQ(violations.size(), 1u) << fmt::format("{}", fmt::join(violations, "\n"));
  EXPECT_TRUE(violations[0].starts_with("ledger group does not balance (GLTRANSID, DR-CR, LOCALDR-LOCALCR): the check "
                                        "failed: "))
      << violations[0];
  EXPECT_NE(violations[0].find("LOCALDR"), std::string::npos) << violations[0];
}

// A check whose named column the layout lacks stands aside, whichever of
// its named columns that is, and so does nothing else: the history as
// shipped, with the invoices' paid amounts gone, or with the payments'
// unapplied amounts added and their cancelled flag gone (the second of the
// columns that check names), still breaks none.
TEST(AccountingInvariants, ACheckWhoseNamedColumnTheLayoutLacksStandsAside) {
  VONTREL_REQUIRE_FIREBIRD();
  for (const char* layout : {"ALTER TABLE AR_IV DROP PAYMENTAMT;",
                             "ALTER TABLE AR_PM ADD UNAPPLIEDAMT D_AMOUNT;\nALTER TABLE AR_PM DROP CANCELLED;"}) {
    SCOPED_TRACE(layout);
    auto db = FirebirdTestDatabase::create(posting_fixtures);
    ASSERT_TRUE(db) << db.error().message;
    auto changed = db->run_isql(std::string(layout) + "\nCOMMIT;");
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(accounting_invariant_violations(db->settings()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vontrel::testing
