/*
 * Checks an accounting database for broken bookkeeping by running a fixed table of SQL queries,
 * each written to select only the rows that break its rule. One entry point connects from settings
 * and passes the connection to the other, which reads the database's column names first, leaves
 * out the queries whose optional columns are missing, and turns each answered row into one line of
 * text. An empty list means that no query that ran found a bad row. Failures to connect, to read
 * the columns or to run a query come back as lines in the same list, so a caller that tests for
 * emptiness notices them too.
 */
#include "accounting_invariants/accounting_invariants.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"

namespace vontrel::testing {
namespace {

using accounting::ColumnValue;
using accounting::Connection;

// Tries the typed readings in turn, null first, and gives the text of the first that fits. It
// serves both the violation messages and the column names gathered by database_columns, so text
// must come back unchanged: quotes added here for readability would stop the needed columns from
// being found.
std::string shown(const ColumnValue& value) {
  if (value.is_null()) return "NULL";
  if (const std::string* text = value.text()) return *text;
  if (const std::int64_t* integer = value.integer()) return std::to_string(*integer);
  // Four decimals, so 12.5 shows as 12.5000. Rounding touches only the message, since the database
  // has already made the comparison.
  if (const double* number = value.floating()) return fmt::format("{:.4f}", *number);
  // A kind that none of the readings covers still takes up a place, so the values after it stay in
  // line with the columns named in the message.
  return "?";
}

// One rule of the books, held as the query for its breaches. The name heads each message and ends
// with the selected columns in brackets, in select order, because the message prints bare values:
// a change to a select list needs the same change in the name.
struct Invariant {
  const char* name;
  // Each row it answers is one violation. Amounts are compared in the
  // database's exact NUMERIC arithmetic, never as floating point.
  const char* sql;
  // The columns ("TABLE.COLUMN") an older layout may lack; without one of
  // them the invariant is not checked.
  std::vector<std::string> needs = {};
};

// Sums are wrapped in COALESCE because a comparison with NULL is never true and would drop the
// row: an item with BALSQTY 5 and no movements is compared as 5<>0 and reported. Outstanding
// worked through: an invoice of 100 has 60 knocked off, 10 of that by a credit note of 30, so
// 100-60-30+10 leaves 20 due. The 10 is added back because it was subtracted twice, once in the
// knock-offs and once in the credit note. Knock-offs equal to their document's amount pass; only a
// larger sum is reported.
const Invariant invariants[] = {
    {"ledger group does not balance (GLTRANSID, DR-CR, LOCALDR-LOCALCR)",
     "SELECT GLTRANSID, SUM(COALESCE(DR,0))-SUM(COALESCE(CR,0)), "
     "SUM(COALESCE(LOCALDR,0))-SUM(COALESCE(LOCALCR,0)) FROM GL_TRANS GROUP BY GLTRANSID "
     "HAVING SUM(COALESCE(DR,0))<>SUM(COALESCE(CR,0)) OR SUM(COALESCE(LOCALDR,0))<>SUM(COALESCE(LOCALCR,0))"},
    {"stock balance is not the sum of movements (item, BALSQTY, movements)",
     "SELECT I.CODE, I.BALSQTY, (SELECT COALESCE(SUM(T.QTY),0) FROM ST_TR T WHERE T.ITEMCODE=I.CODE) FROM ST_ITEM I "
     "WHERE I.BALSQTY<>(SELECT COALESCE(SUM(T.QTY),0) FROM ST_TR T WHERE T.ITEMCODE=I.CODE)"},
    {"customer outstanding is not receivables less knock-offs (customer, OUTSTANDING, expected)",
     "SELECT C.CODE, C.OUTSTANDING, X.DUE FROM AR_CUSTOMER C JOIN (SELECT C2.CODE, "
     "(SELECT COALESCE(SUM(V.DOCAMT),0) FROM AR_IV V WHERE V.CODE=C2.CODE AND COALESCE(V.CANCELLED,FALSE)=FALSE) "
     "-(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_IV V ON V.DOCKEY=K.TODOCKEY "
     "WHERE K.TODOCTYPE='IV' AND V.CODE=C2.CODE AND COALESCE(V.CANCELLED,FALSE)=FALSE) "
     "-(SELECT COALESCE(SUM(N.DOCAMT),0) FROM AR_CN N WHERE N.CODE=C2.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE) "
     "+(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_CN N ON N.DOCKEY=K.FROMDOCKEY "
     "WHERE K.FROMDOCTYPE='CN' AND N.CODE=C2.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE) "
     "+(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_CN N ON N.DOCKEY=K.TODOCKEY "
     "WHERE K.TODOCTYPE='CN' AND N.CODE=C2.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE) AS DUE "
     "FROM AR_CUSTOMER C2) X ON X.CODE=C.CODE WHERE C.OUTSTANDING<>X.DUE"},
    {"knock-offs exceed their document (document type, DOCNO, knocked off, DOCAMT)",
     "SELECT 'IV', D.DOCNO, SUM(K.KOAMT), D.DOCAMT FROM AR_KNOCKOFF K JOIN AR_IV D ON D.DOCKEY=K.TODOCKEY "
     "WHERE K.TODOCTYPE='IV' GROUP BY D.DOCKEY, D.DOCNO, D.DOCAMT HAVING SUM(K.KOAMT)>COALESCE(D.DOCAMT,0) "
     "UNION ALL SELECT 'CN', D.DOCNO, SUM(K.KOAMT), D.DOCAMT FROM AR_KNOCKOFF K JOIN AR_CN D ON D.DOCKEY=K.TODOCKEY "
     "WHERE K.TODOCTYPE='CN' GROUP BY D.DOCKEY, D.DOCNO, D.DOCAMT HAVING SUM(K.KOAMT)>COALESCE(D.DOCAMT,0) "
     "UNION ALL SELECT 'PM', D.DOCNO, SUM(K.KOAMT), D.DOCAMT FROM AR_KNOCKOFF K JOIN AR_PM D ON D.DOCKEY=K.FROMDOCKEY "
     "WHERE K.FROMDOCTYPE='PM' GROUP BY D.DOCKEY, D.DOCNO, D.DOCAMT HAVING SUM(K.KOAMT)>COALESCE(D.DOCAMT,0) "
     "UNION ALL SELECT 'CF', D.DOCNO, SUM(K.KOAMT), D.DOCAMT FROM AR_KNOCKOFF K JOIN AR_CF D ON D.DOCKEY=K.FROMDOCKEY "
     "WHERE K.FROMDOCTYPE='CF' GROUP BY D.DOCKEY, D.DOCNO, D.DOCAMT HAVING SUM(K.KOAMT)>COALESCE(D.DOCAMT,0)"},
    {"cash sale without exactly one receivable (DOCNO, AR_IV count)",
     "SELECT S.DOCNO, (SELECT COUNT(*) FROM AR_IV V WHERE V.DOCNO=S.DOCNO) FROM SL_CS S "
     "WHERE (SELECT COUNT(*) FROM AR_IV V WHERE V.DOCNO=S.DOCNO)<>1"},
    {"sales return without exactly one receivable (DOCNO, AR_CN count)",
     "SELECT S.DOCNO, (SELECT COUNT(*) FROM AR_CN V WHERE V.DOCNO=S.DOCNO) FROM SL_CN S "
     "WHERE (SELECT COUNT(*) FROM AR_CN V WHERE V.DOCNO=S.DOCNO)<>1"},
    {"payment or cash book without its ledger lines (table, DOCNO, GLTRANSID)",
     "SELECT 'AR_PM', P.DOCNO, P.GLTRANSID FROM AR_PM P WHERE NOT EXISTS (SELECT 1 FROM GL_TRANS T WHERE "
     "T.GLTRANSID=P.GLTRANSID) UNION ALL SELECT 'AR_CF', P.DOCNO, P.GLTRANSID FROM AR_CF P WHERE NOT EXISTS "
     "(SELECT 1 FROM GL_TRANS T WHERE T.GLTRANSID=P.GLTRANSID) UNION ALL SELECT 'GL_CB', C.DOCNO, C.GLTRANSID FROM "
     "GL_CB C WHERE NOT EXISTS (SELECT 1 FROM GL_TRANS T WHERE T.GLTRANSID=C.GLTRANSID)"},
    // The lines a bill posting writes: its receivable's under the first
    // GLTRANSID, its cash books' under the second.
    {"ledger group without its document (GLTRANSID, REF1, FROMDOCTYPE)",
     "SELECT DISTINCT T.GLTRANSID, T.REF1, T.FROMDOCTYPE FROM GL_TRANS T WHERE T.TABLETYPE='M' AND ("
     "(T.FROMDOCTYPE='IV' AND NOT EXISTS (SELECT 1 FROM AR_IV V WHERE V.GLTRANSID=T.GLTRANSID)) OR "
     "(T.FROMDOCTYPE='CN' AND NOT EXISTS (SELECT 1 FROM AR_CN N WHERE N.GLTRANSID=T.GLTRANSID)) OR "
     "(T.FROMDOCTYPE IN ('OR','PV') AND NOT EXISTS (SELECT 1 FROM GL_CB C WHERE C.DOCKEY=T.FROMKEY AND "
     "C.GLTRANSID=T.GLTRANSID)))"},
    // Every line of a cash book's group points at a cash book of that
    // group or at one of its lines: a line pointing at another group's cash
    // book belongs to neither.
    {"cash book line without its cash book (GLTRANSID, REF1, FROMKEY)",
     "SELECT T.GLTRANSID, T.REF1, T.FROMKEY FROM GL_TRANS T WHERE T.FROMDOCTYPE IN ('OR','PV') AND EXISTS (SELECT 1 "
     "FROM GL_CB C WHERE C.GLTRANSID=T.GLTRANSID) AND NOT EXISTS (SELECT 1 FROM GL_CB C WHERE C.DOCKEY=T.FROMKEY AND "
     "C.GLTRANSID=T.GLTRANSID) AND NOT EXISTS (SELECT 1 FROM GL_CBDTL D JOIN GL_CB C ON C.DOCKEY=D.DOCKEY WHERE "
     "D.DTLKEY=T.FROMKEY AND C.GLTRANSID=T.GLTRANSID)"},
    {"knock-off of a document that does not exist (knock-off, side, type, key)",
     "SELECT K.DOCKEY, 'from', K.FROMDOCTYPE, K.FROMDOCKEY FROM AR_KNOCKOFF K WHERE "
     "(K.FROMDOCTYPE='PM' AND NOT EXISTS (SELECT 1 FROM AR_PM D WHERE D.DOCKEY=K.FROMDOCKEY)) OR "
     "(K.FROMDOCTYPE='CF' AND NOT EXISTS (SELECT 1 FROM AR_CF D WHERE D.DOCKEY=K.FROMDOCKEY)) OR "
     "(K.FROMDOCTYPE='CN' AND NOT EXISTS (SELECT 1 FROM AR_CN D WHERE D.DOCKEY=K.FROMDOCKEY)) UNION ALL "
     "SELECT K.DOCKEY, 'to', K.TODOCTYPE, K.TODOCKEY FROM AR_KNOCKOFF K WHERE "
     "(K.TODOCTYPE='IV' AND NOT EXISTS (SELECT 1 FROM AR_IV D WHERE D.DOCKEY=K.TODOCKEY)) OR "
     "(K.TODOCTYPE='CN' AND NOT EXISTS (SELECT 1 FROM AR_CN D WHERE D.DOCKEY=K.TODOCKEY))"},
    // A NULL paid amount is a row written before the layout had the
    // column.
    {"invoice's paid amount is not its knock-offs (DOCNO, PAYMENTAMT, knocked off)",
     "SELECT V.DOCNO, V.PAYMENTAMT, (SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K WHERE K.TODOCTYPE='IV' AND "
     "K.TODOCKEY=V.DOCKEY) FROM AR_IV V WHERE COALESCE(V.CANCELLED,FALSE)=FALSE AND V.PAYMENTAMT IS NOT NULL AND "
     "V.PAYMENTAMT<>(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K WHERE K.TODOCTYPE='IV' AND "
     "K.TODOCKEY=V.DOCKEY)",
     {"AR_IV.PAYMENTAMT"}},
    {"payment's applied amount is not its knock-offs (DOCNO, DOCAMT-UNAPPLIEDAMT, knocked off)",
     "SELECT P.DOCNO, COALESCE(P.DOCAMT,0)-COALESCE(P.UNAPPLIEDAMT,0), (SELECT COALESCE(SUM(K.KOAMT),0) FROM "
     "AR_KNOCKOFF K WHERE K.FROMDOCTYPE='PM' AND K.FROMDOCKEY=P.DOCKEY) FROM AR_PM P WHERE "
     "COALESCE(P.CANCELLED,FALSE)=FALSE AND COALESCE(P.DOCAMT,0)-COALESCE(P.UNAPPLIEDAMT,0)<>(SELECT "
     "COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K WHERE K.FROMDOCTYPE='PM' AND K.FROMDOCKEY=P.DOCKEY)",
     {"AR_PM.UNAPPLIEDAMT", "AR_PM.CANCELLED"}},
    {"refund's applied amount is not its knock-offs (DOCNO, DOCAMT-UNAPPLIEDAMT, knocked off)",
     "SELECT P.DOCNO, COALESCE(P.DOCAMT,0)-COALESCE(P.UNAPPLIEDAMT,0), (SELECT COALESCE(SUM(K.KOAMT),0) FROM "
     "AR_KNOCKOFF K WHERE K.FROMDOCTYPE='CF' AND K.FROMDOCKEY=P.DOCKEY) FROM AR_CF P WHERE "
     "COALESCE(P.CANCELLED,FALSE)=FALSE AND COALESCE(P.DOCAMT,0)-COALESCE(P.UNAPPLIEDAMT,0)<>(SELECT "
     "COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K WHERE K.FROMDOCTYPE='CF' AND K.FROMDOCKEY=P.DOCKEY)",
     {"AR_CF.UNAPPLIEDAMT", "AR_CF.CANCELLED"}},
    // The receivables of sales documents: an invoice the accountant keyed
    // by hand may have been written before the ledger was kept.
    {"receivable of a sale or return without its ledger lines (table, DOCNO, GLTRANSID)",
     "SELECT 'AR_IV', V.DOCNO, V.GLTRANSID FROM AR_IV V WHERE COALESCE(V.CANCELLED,FALSE)=FALSE AND EXISTS (SELECT 1 "
     "FROM SL_CS S WHERE S.DOCNO=V.DOCNO) AND NOT EXISTS (SELECT 1 FROM GL_TRANS T WHERE T.GLTRANSID=V.GLTRANSID) "
     "UNION ALL SELECT 'AR_CN', N.DOCNO, N.GLTRANSID FROM AR_CN N WHERE COALESCE(N.CANCELLED,FALSE)=FALSE AND EXISTS "
     "(SELECT 1 FROM SL_CN S WHERE S.DOCNO=N.DOCNO) AND NOT EXISTS (SELECT 1 FROM GL_TRANS T WHERE "
     "T.GLTRANSID=N.GLTRANSID)"},
    // A customer's debtor lines are those of its documents' ledger groups
    // on its own account or on a debtors' control account: invoices and
    // refunds debit them, credit notes and payments credit them. The
    // posting deletes its payments instead of cancelling them.
    // Each line's group is looked up in the document tables: a list of the
    // groups, which the server builds again for every line, took twice as
    // long, the largest single cost of a long accountant play.
    {"customer's documents are not their debtor lines' balance (customer, documents, ledger)",
     "SELECT X.CODE, X.DOCS, X.LEDGER FROM (SELECT C.CODE, "
     "(SELECT COALESCE(SUM(V.DOCAMT),0) FROM AR_IV V WHERE V.CODE=C.CODE AND COALESCE(V.CANCELLED,FALSE)=FALSE) "
     "-(SELECT COALESCE(SUM(N.DOCAMT),0) FROM AR_CN N WHERE N.CODE=C.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE) "
     "-(SELECT COALESCE(SUM(P.DOCAMT),0) FROM AR_PM P WHERE P.CODE=C.CODE) "
     "+(SELECT COALESCE(SUM(F.DOCAMT),0) FROM AR_CF F WHERE F.CODE=C.CODE) AS DOCS, "
     "(SELECT COALESCE(SUM(T.DR),0)-COALESCE(SUM(T.CR),0) FROM GL_TRANS T WHERE (T.CODE=C.CODE OR T.CODE IN "
     "(SELECT A.CODE FROM GL_ACC A WHERE UPPER(A.SPECIALACCTYPE)='DC')) AND ("
     "EXISTS (SELECT 1 FROM AR_IV V WHERE V.GLTRANSID=T.GLTRANSID AND V.CODE=C.CODE AND "
     "COALESCE(V.CANCELLED,FALSE)=FALSE) OR "
     "EXISTS (SELECT 1 FROM AR_CN N WHERE N.GLTRANSID=T.GLTRANSID AND N.CODE=C.CODE AND "
     "COALESCE(N.CANCELLED,FALSE)=FALSE) OR "
     "EXISTS (SELECT 1 FROM AR_PM P WHERE P.GLTRANSID=T.GLTRANSID AND P.CODE=C.CODE) OR "
     "EXISTS (SELECT 1 FROM AR_CF F WHERE F.GLTRANSID=T.GLTRANSID AND F.CODE=C.CODE))) AS LEDGER "
     "FROM AR_CUSTOMER C) X WHERE X.DOCS<>X.LEDGER",
     {"GL_ACC.SPECIALACCTYPE"}},
    {"document number written twice (table, DOCNO, count)",
     "SELECT 'SL_CS', DOCNO, COUNT(*) FROM SL_CS GROUP BY DOCNO HAVING COUNT(*)>1 UNION ALL "
     "SELECT 'SL_CN', DOCNO, COUNT(*) FROM SL_CN GROUP BY DOCNO HAVING COUNT(*)>1 UNION ALL "
     "SELECT 'AR_IV', DOCNO, COUNT(*) FROM AR_IV GROUP BY DOCNO HAVING COUNT(*)>1 UNION ALL "
     "SELECT 'AR_CN', DOCNO, COUNT(*) FROM AR_CN GROUP BY DOCNO HAVING COUNT(*)>1"},
};

// "TABLE.COLUMN" of every column the database has.
Result<std::set<std::string>> database_columns(Connection& connection) {
  // Firebird pads the names in its system tables with blanks, so both are trimmed before joining;
  // otherwise AR_IV.PAYMENTAMT would not equal the entry in an invariant's needs.
  auto rows = connection.query("SELECT TRIM(RDB$RELATION_NAME)||'.'||TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS");
  // The error is handed back rather than an empty set, which would look like a layout without any
  // optional column and silently drop the invariants that need one.
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> columns;
  for (const auto& row : *rows) {
    // The query selects a single column, so the first value is the whole joined name. The test
    // keeps an empty row from being indexed.
    if (!row.empty()) columns.insert(shown(row[0].value));
  }
  return columns;
}

}  // namespace

// Connects for this one check and passes the connection to the overload that does the work. The
// connection is held in a local, so it lasts until the violations have been collected.
std::vector<std::string> accounting_invariant_violations(const accounting::AccountingDbSettings& settings) {
  auto connection = accounting::ardenoacc_connect(settings);
  // A failed connection is answered as a violation, so a test expecting an empty list cannot pass
  // against a database it never reached.
  if (!connection) return {fmt::format("cannot connect: {}", connection.error().message)};
  return accounting_invariant_violations(*connection);
}

// Works on the caller's connection and does not close it. Violations follow the order of the
// invariants table; within one invariant they come as the server answers them, since the queries
// set no order. A test should therefore not rely on which row of an invariant comes first.
std::vector<std::string> accounting_invariant_violations(Connection& connection) {
  std::vector<std::string> violations;
  auto columns = database_columns(connection);
  // Without the column names it cannot be told which invariants fit this layout, so the check
  // stops here with a single line.
  if (!columns) return {fmt::format("cannot read the columns: {}", columns.error().message)};
  for (const Invariant& invariant : invariants) {
    // All needed columns must be present: a layout with AR_PM.UNAPPLIEDAMT but no AR_PM.CANCELLED
    // skips the payment invariant. An empty needs list gives true, so an invariant without needs
    // runs on every layout. Names are compared exactly, letter case included.
    const bool layout_has = std::all_of(invariant.needs.begin(), invariant.needs.end(),
                                        [&](const std::string& column) { return columns->contains(column); });
    // The server would refuse a query naming a column it lacks, and that refusal would be listed
    // as a violation although the books may be in order.
    if (!layout_has) continue;
    auto rows = connection.query(invariant.sql);
    // A failed query is listed under its invariant's name and the remaining ones still run. A
    // query using a column that is absent from the database and not named in needs ends up here.
    if (!rows) {
      violations.push_back(fmt::format("{}: the check failed: {}", invariant.name, rows.error().message));
      continue;
    }
    // No rows means the rule holds, and nothing is added.
    for (const auto& row : *rows) {
      std::vector<std::string> values;
      for (const auto& column : row) values.push_back(shown(column.value));
      // A cash sale CS-1 with no receivable gives the invariant's name, a colon and "CS-1, 0": the
      // document number, then the count, as the brackets in the name announce.
      violations.push_back(fmt::format("{}: {}", invariant.name, fmt::join(values, ", ")));
    }
  }
  return violations;
}

}  // namespace vontrel::testing
