// The customer and supplier import over the loopback API against the real
// Firebird server: the request checks (answered before any connection),
// then rows on fresh accounting databases with what they hold afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_export/import_test_support.hpp"
#include "import_export/opening_points.hpp"

namespace vontrel::import_export {
namespace {

using test::expect_rows;
using test::ImportPeer;

// Shared and const, so a test that needs another layout copies the list instead of changing it for
// the tests that follow.
const std::vector<std::string> party_fixture = {"schema.sql",    "generators.sql", "posting.sql",
                                                "customers.sql", "loyalty.sql",    "party_imports.sql"};
// The variant script goes last, behind the full current set. The test that uses it expects a
// customer table where UDF_DOB still has to be added and tin is not supported.
std::vector<std::string> party_fixture_older() {
  auto fixtures = party_fixture;
  fixtures.push_back("variant_party_imports_older.sql");
  return fixtures;
}

// A customer row of a member with opening points.
Json member_row(const std::string& code, const std::string& date, double points) {
  // No type is sent, so the row is taken as a customer. The date and the points go in exactly as
  // given, which lets a test send an unpadded date, zero or a negative number. Both flags are set
  // because opening points are refused without the member module.
  return Json{{"code", code},
              {"masterFields", {{"companyname", "Ahmad Zaki"}}},
              {"importOpeningPoint", true},
              {"memberEnabled", true},
              {"openingDate", date},
              {"openPoint", points}};
}

// The literal pins how the number is derived. The cancelled-document case stores this same string
// by hand and the one-document-a-day test expects it back, so a changed derivation breaks all
// three, and rows imported earlier would no longer be matched by their number.
TEST(ExcelPartyImport, DocumentNumberOfCodeAndDate) {
  EXPECT_EQ(opening_points_document_number("C001", "2024-01-31"), "OP-F70D25EC0C7D132F");
  // Same code, next day: the date is part of the number, so another opening date means another
  // document and not a replacement.
  EXPECT_NE(opening_points_document_number("C001", "2024-02-01"), "OP-F70D25EC0C7D132F");
}

// Each body breaks one request rule and is posted with headers that name a database nobody can
// reach. Getting the rule's own message back shows that the check answered first; a body that
// slipped past its check would go on to the connection and end differently.
TEST(ExcelPartyImport, RequestChecksAnswerWithoutAConnection) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(party_fixture);
  // A null db means the start failed, and the test ends before anything is posted.
  if (!peer.db) return;
  const http_api::HeaderList unreachable = test::unreachable_database_headers();
  // A valid name without the outer braces, spliced into the bodies below so that the rule under
  // test is the only thing wrong with them.
  const std::string named = R"("masterFields":{"companyname":"Ali"})";
  // Some refusals are easy to miss. The points are checked even when importOpeningPoint is absent:
  // 10000000 is too large, 1.5 is not whole and "100" is a string. February 30 fails as a date
  // although its shape is right. A credit limit of null is refused, while leaving the field out is
  // fine. An empty udf_dob is refused, yet null is accepted in the next test. A supplier may not
  // send expiredate even when the date is valid.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"Vendor","code":"C1",)" + named + "}", "Type must be Customer or Supplier"},
      {R"({"code":"CCCCCCCCCCCCCCCCCCCCC",)" + named + "}", "Code and Company Name are required"},
      {R"({"code":"   ",)" + named + "}", "Code and Company Name are required"},
      {R"({"code":"C1","masterFields":{"companyname":"   "}})", "Code and Company Name are required"},
      {R"({"code":"C1","masterFields":{"companyname":12}})", "Code and Company Name are required"},
      {R"({"type":"supplier","code":"S1","importOpeningPoint":true,"memberEnabled":true,"openingDate":"2024-01-31",)" +
           named + "}",
       "Opening Points require Customer mode, Member Module and a valid Opening Date"},
      {R"({"code":"C1","importOpeningPoint":true,"openingDate":"2024-01-31",)" + named + "}",
       "Opening Points require Customer mode, Member Module and a valid Opening Date"},
      {R"({"code":"C1","importOpeningPoint":true,"memberEnabled":true,"openingDate":"2024-02-30",)" + named + "}",
       "Opening Points require Customer mode, Member Module and a valid Opening Date"},
      {R"({"code":"C1","openPoint":10000000,)" + named + "}", "Invalid Opening Points"},
      {R"({"code":"C1","openPoint":1.5,)" + named + "}", "Invalid Opening Points"},
      {R"({"code":"C1","openPoint":"100",)" + named + "}", "Invalid Opening Points"},
      {R"({"code":"C1","masterFields":{"companyname":"Ali","creditlimit":"500"}})",
       "Credit Limit must be zero or greater"},
      {R"({"code":"C1","masterFields":{"companyname":"Ali","creditlimit":-1}})",
       "Credit Limit must be zero or greater"},
      {R"({"code":"C1","masterFields":{"companyname":"Ali","creditlimit":null}})",
       "Credit Limit must be zero or greater"},
      {R"({"code":"C1","masterFields":{"companyname":"Ali","udf_dob":""}})", "Invalid udf_dob"},
      {R"({"type":"Supplier","code":"S1","branchFields":{"expiredate":"2025-01-31"},)" + named + "}",
       "Invalid customer Expiry Date"},
      {R"({"code":"C1","branchFields":{"expiredate":"31/01/2025"},)" + named + "}", "Invalid customer Expiry Date"},
  };
  // The expectations do not stop the loop, so one wrong message still lets the other cases run;
  // the streamed body tells which case failed.
  for (const auto& [body, message] : cases) {
    auto [status, answer] = peer.post("/import_excel_party", Json::parse(body), unreachable);
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(answer, Json({{"error", message}})) << body;
  }
}

// RDB$DATABASE is Firebird's one-row system table, so the five counts come back as a single row.
// After a refused import, zeros show that nothing of the party was kept. In the cancelled-document
// case PT is 1, because the document inserted by the set-up is still there.
const std::string party_rows_left =
    "SELECT (SELECT COUNT(*) FROM AR_CUSTOMER WHERE CODE='C001') AS MASTER, (SELECT COUNT(*) FROM AR_CUSTOMERBRANCH "
    "WHERE CODE='C001') AS BRANCH, (SELECT COUNT(*) FROM GL_ACC WHERE CODE='C001') AS ACC, (SELECT COUNT(*) FROM "
    "ST_PRICETAG WHERE CODE='GOLD') AS TAG, (SELECT COUNT(*) FROM SL_PT WHERE CODE='C001') AS PT FROM RDB$DATABASE";

// A case lists its title, extra set-up SQL, the posted body, the status, the answer and the
// queries with their expected rows. An empty query list checks the answer alone.
TEST(ExcelPartyImport, RowsAnswerAndLandInTheDatabase) {
  VONTREL_REQUIRE_FIREBIRD();
  // PARENT in GL_ACC follows the control account: 1 for 300-000, 21 for 300-A00 and 20 for
  // 400-000. The two 300-a00 cases belong together: the set-up of the first marks the account
  // 'dc', and without that mark the second is refused, so the mark is matched in either letter
  // case. The supplier fallback works only while one creditor control account exists; inserting
  // 410-000 makes the choice ambiguous and the row fails. LASTMODIFIED can be a literal because
  // the time given to the import is fixed.
  const std::vector<test::RouteCase> cases = {
      {"a new customer takes the defaults, the registry term and limit and the default price tag",
       "",
       R"({"code":" c001 ","masterFields":{"companyname":"Ahmad Zaki","udf_dob":null},
           "branchFields":{"address1":"Jalan 1","email":"a@b.my"},"defaultPriceTag":"GOLD"})",
       200,
       R"({"action":"added","type":"Customer"})",
       {{"SELECT CODE, COMPANYNAME, CONTROLACCOUNT, CREDITTERM, CREDITLIMIT, AREA, AGENT, STATEMENTTYPE, STATUS, "
         "PRICETAG, LASTMODIFIED, UDF_DOB, ALLOWEXCEEDCREDITLIMIT FROM AR_CUSTOMER WHERE CODE='C001'",
         R"([{"CODE":"C001","COMPANYNAME":"Ahmad Zaki","CONTROLACCOUNT":"300-000","CREDITTERM":"C.O.D.",
             "CREDITLIMIT":5000.0,"AREA":"----","AGENT":"----","STATEMENTTYPE":"O","STATUS":"A","PRICETAG":"GOLD",
             "LASTMODIFIED":1720000000,"UDF_DOB":null,"ALLOWEXCEEDCREDITLIMIT":true}])"},
        {"SELECT CODE, BRANCHTYPE, BRANCHNAME, ADDRESS1, EMAIL FROM AR_CUSTOMERBRANCH WHERE CODE='C001'",
         R"([{"CODE":"C001","BRANCHTYPE":"B","BRANCHNAME":"BILLING","ADDRESS1":"Jalan 1","EMAIL":"a@b.my"}])"},
        {"SELECT PARENT, CODE, DESCRIPTION, ACCTYPE, SPECIALACCTYPE, CASHFLOWTYPE FROM GL_ACC WHERE CODE='C001'",
         R"([{"PARENT":1,"CODE":"C001","DESCRIPTION":"Ahmad Zaki","ACCTYPE":"CA","SPECIALACCTYPE":"DR",
             "CASHFLOWTYPE":0}])"},
        {"SELECT CODE FROM ST_PRICETAG WHERE CODE='GOLD'", R"([{"CODE":"GOLD"}])"}}},
      {"an area sent empty stays empty",
       "",
       R"({"code":"C001","masterFields":{"companyname":"Ahmad Zaki","area":""}})",
       200,
       R"({"action":"added","type":"Customer"})",
       {{"SELECT AREA FROM AR_CUSTOMER WHERE CODE='C001'", R"([{"AREA":""}])"}}},
      {"a workbook control account in other letter case finds its account and is written as sent",
       "UPDATE GL_ACC SET SPECIALACCTYPE = 'dc' WHERE CODE = '300-A00';",
       R"({"code":"C001","masterFields":{"companyname":"Ahmad Zaki","controlaccount":"300-a00"}})",
       200,
       R"({"action":"added","type":"Customer"})",
       {{"SELECT CONTROLACCOUNT FROM AR_CUSTOMER WHERE CODE='C001'", R"([{"CONTROLACCOUNT":"300-a00"}])"},
        {"SELECT PARENT FROM GL_ACC WHERE CODE='C001'", R"([{"PARENT":21}])"}}},
      {"an ordinary account is refused as the control account",
       "",
       R"({"code":"C001","masterFields":{"companyname":"Ahmad Zaki","controlaccount":"300-a00"}})",
       400,
       R"({"error":"Control Account 300-a00 is not a Debtor control account"})",
       {{party_rows_left, R"([{"MASTER":0,"BRANCH":0,"ACC":0,"TAG":0,"PT":0}])"}}},
      {"a new supplier falls back to the single creditor control account; a limit that is not a number is 0",
       "",
       R"({"type":"SUPPLIER","code":"S002","masterFields":{"companyname":"Ikan Segar"}})",
       200,
       R"({"action":"added","type":"Supplier"})",
       {{"SELECT CONTROLACCOUNT, CREDITTERM, CREDITLIMIT, AREA FROM AP_SUPPLIER WHERE CODE='S002'",
         R"([{"CONTROLACCOUNT":"400-000","CREDITTERM":"30 Days","CREDITLIMIT":0.0,"AREA":"----"}])"},
        {"SELECT DTLKEY, BRANCHNAME FROM AP_SUPPLIERBRANCH WHERE CODE='S002'",
         R"([{"DTLKEY":41,"BRANCHNAME":"BILLING"}])"},
        {"SELECT PARENT, ACCTYPE, SPECIALACCTYPE FROM GL_ACC WHERE CODE='S002'",
         R"([{"PARENT":20,"ACCTYPE":"CL","SPECIALACCTYPE":"CR"}])"}}},
      {"two creditor control accounts leave the supplier without one",
       "INSERT INTO GL_ACC (DOCKEY, PARENT, CODE, DESCRIPTION, ACCTYPE, SPECIALACCTYPE) VALUES (23, -1, '410-000', "
       "'Other Creditors', 'CL', 'CC');",
       R"({"type":"Supplier","code":"S002","masterFields":{"companyname":"Ikan Segar"}})",
       400,
       R"({"error":"Specify a Creditor Control Account."})",
       {}},
      {"an existing customer whose control account was deleted",
       "DELETE FROM GL_ACC WHERE CODE='300-100';",
       R"({"code":"o'brien","masterFields":{"companyname":"O'Brien Trading"}})",
       400,
       R"({"error":"Control Account 300-100 does not exist"})",
       {}},
      {"a code that is already another kind of account",
       "",
       R"({"code":"300-000","masterFields":{"companyname":"Trade"}})",
       400,
       R"({"error":"Code 300-000 already belongs to another account type"})",
       {}},
      {"two master rows differing in case",
       "INSERT INTO AR_CUSTOMER (CODE, COMPANYNAME) VALUES ('c001', 'Lower'); INSERT INTO AR_CUSTOMER (CODE, "
       "COMPANYNAME) VALUES ('C001', 'Upper');",
       R"({"code":"C001","masterFields":{"companyname":"Ahmad Zaki"}})",
       400,
       R"({"error":"Multiple accounts have this Code"})",
       {}},
      {"statementtype is not a workbook field",
       "",
       R"({"code":"C001","masterFields":{"companyname":"Ahmad Zaki","statementtype":"O"}})",
       400,
       R"({"error":"Unsupported import field: statementtype"})",
       {{party_rows_left, R"([{"MASTER":0,"BRANCH":0,"ACC":0,"TAG":0,"PT":0}])"}}},
      {"a cancelled opening document refuses the whole customer",
       "INSERT INTO SL_PT (DOCKEY, DOCNO, CODE, FROMDOCTYPE, POINTS, CANCELLED) VALUES (90, 'OP-F70D25EC0C7D132F', "
       "'C001', 'OP', 10, TRUE);",
       member_row("C001", "2024-01-31", 150).dump(),
       400,
       R"({"error":"Opening Point document cannot be replaced"})",
       {{party_rows_left, R"([{"MASTER":0,"BRANCH":0,"ACC":0,"TAG":0,"PT":1}])"}}},
      {"0 points without a document write nothing; -50 is kept",
       "",
       member_row("C001", "2024-01-31", 0).dump(),
       200,
       R"({"action":"added","type":"Customer"})",
       {{"SELECT COUNT(*) AS N FROM SL_PT WHERE CODE='C001'", R"([{"N":0}])"}}},
  };
  // These cases all run on the current layout; the older one has its own test at the end.
  test::run_route_cases("/import_excel_party", cases, party_fixture);
}

// Both rows go to the same peer, so the second meets what the first one wrote. It must change the
// master row, branch and ledger account in place and answer "updated".
TEST(ExcelPartyImport, SecondImportUpdatesTheOneBranchAndAccount) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(party_fixture);
  if (!peer.db) return;
  // No control account is sent, so the ledger account starts under the default 300-000, which is
  // PARENT 1 in the cases above.
  auto first = peer.post("/import_excel_party", Json::parse(R"({"code":"C001","masterFields":{"companyname":"Ahmad"},
      "branchFields":{"address1":"Jalan 1"}})"));
  EXPECT_EQ(first.second, Json::parse(R"({"action":"added","type":"Customer"})"));
  // The code comes in lower case this time and must still find C001; taken literally it would add
  // a second party.
  auto second = peer.post("/import_excel_party",
                          Json::parse(R"({"code":"c001","masterFields":{"companyname":"Ahmad Zaki",
      "controlaccount":"300-100"},"branchFields":{"address1":"Jalan 2"}})"));
  EXPECT_EQ(second.second, Json::parse(R"({"action":"updated","type":"Customer"})"));
  // The expected arrays hold one row each, so a duplicate branch or account fails as surely as a
  // stale value. PARENT has moved to 2 with the new control account 300-100, and the description
  // follows the new company name.
  expect_rows(
      peer,
      {{"SELECT ADDRESS1 FROM AR_CUSTOMERBRANCH WHERE CODE='C001'", R"([{"ADDRESS1":"Jalan 2"}])"},
       {"SELECT PARENT, DESCRIPTION FROM GL_ACC WHERE CODE='C001'", R"([{"PARENT":2,"DESCRIPTION":"Ahmad Zaki"}])"},
       {"SELECT CONTROLACCOUNT FROM AR_CUSTOMER WHERE CODE='C001'", R"([{"CONTROLACCOUNT":"300-100"}])"}},
      "second import");
  // Runs after the posts, since it judges the database they leave behind.
  EXPECT_ACCOUNTING_INVARIANTS(peer.db->settings());
}

// Three imports must leave two documents: the second import of a day replaces the points of the
// first, and another day adds a document.
TEST(ExcelPartyImport, OpeningPointsKeepOneDocumentADay) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(party_fixture);
  if (!peer.db) return;
  // Sorted by date so that the rows can be compared with a fixed list.
  const std::string documents =
      "SELECT DOCNO, DOCDATE, POINTS, FROMDOCTYPE, FROMDOCDATE, DESCRIPTION FROM SL_PT WHERE CODE='C001' ORDER BY "
      "DOCDATE";
  // These 150 points are overwritten by the next post: the day ends at 200, not at the sum of 350.
  EXPECT_EQ(peer.post("/import_excel_party", member_row("C001", "2024-01-31", 150)).first, 200);
  // The same day spelled without leading zeros is the same document.
  EXPECT_EQ(peer.post("/import_excel_party", member_row("C001", "2024-1-31", 200)).first, 200);
  // Sent as 2024-2-1, but the number expected below is computed from 2024-02-01, so the date is
  // padded before the number is made. A negative balance is stored as it is.
  EXPECT_EQ(peer.post("/import_excel_party", member_row("C001", "2024-2-1", -50)).first, 200);
  expect_rows(peer,
              {{documents, R"([
      {"DOCNO":"OP-F70D25EC0C7D132F","DOCDATE":"2024-01-31 00:00:00","POINTS":200.0,"FROMDOCTYPE":"OP",
       "FROMDOCDATE":"2024-01-31 00:00:00","DESCRIPTION":"Opening Points imported from Excel"},
      {"DOCNO":")" + opening_points_document_number("C001", "2024-02-01") +
                               R"(","DOCDATE":"2024-02-01 00:00:00","POINTS":-50.0,"FROMDOCTYPE":"OP",
       "FROMDOCDATE":"2024-02-01 00:00:00","DESCRIPTION":"Opening Points imported from Excel"}])"}},
              "opening points");
  EXPECT_ACCOUNTING_INVARIANTS(peer.db->settings());
}

// The three requests share one database, and their order matters: the column added during the
// failing first one has to survive for the later ones.
TEST(ExcelPartyImport, OlderLayoutGainsColumnsAndGenerators) {
  VONTREL_REQUIRE_FIREBIRD();
  ImportPeer peer;
  peer.start(party_fixture_older());
  if (!peer.db) return;
  // The row fails on its control account, after the column was added.
  auto failed = peer.post("/import_excel_party", Json::parse(R"({"code":"C001","masterFields":{"companyname":"A",
      "udf_dob":"1990-05-01","controlaccount":"NOPE"}})"));
  // The error rolls back the row but not the new column, which is added outside the row's
  // transaction.
  EXPECT_EQ(failed.second, Json::parse(R"({"error":"Control Account NOPE does not exist"})"));
  // Unlike udf_dob, a missing tin column is not created; the row is refused with the name of the
  // field.
  auto tin = peer.post("/import_excel_party",
                       Json::parse(R"({"code":"C001","masterFields":{"companyname":"A","tin":"X"}})"));
  EXPECT_EQ(tin.second, Json::parse(R"({"error":"Ardeno Account does not support tin"})"));
  auto added = peer.post("/import_excel_party", member_row("C001", "2024-01-31", 150));
  EXPECT_EQ(added.second, Json::parse(R"({"action":"added","type":"Customer"})"));
  // N is 1 although the request that added the column failed. The two keys are pinned as well, so
  // numbering that starts from another value shows up here.
  expect_rows(peer,
              {{"SELECT COUNT(*) AS N FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='AR_CUSTOMER' AND "
                "RDB$FIELD_NAME='UDF_DOB'",
                R"([{"N":1}])"},
               {"SELECT DOCKEY FROM SL_PT WHERE CODE='C001'", R"([{"DOCKEY":53}])"},
               {"SELECT DTLKEY FROM AR_CUSTOMERBRANCH WHERE CODE='C001'", R"([{"DTLKEY":18}])"}},
              "older layout");
  EXPECT_ACCOUNTING_INVARIANTS(peer.db->settings());
}

}  // namespace
}  // namespace vontrel::import_export
