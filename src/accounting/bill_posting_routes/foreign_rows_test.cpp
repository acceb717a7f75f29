// Rows of other documents that share a bill's keys or its number are left
// as they are when the bill is voided or posted again: every document table
// draws its keys from its own generator, so a sales return or a goods
// receipt can hold the key of a cash sale, and the accounting product can
// hold its own rows under the bill's number.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;

// Run on the schema as shipped, on a database without the unique payment
// number indexes, and on one whose stock movements are indexed by document.
using ForeignRows = test::LayoutPostingApi;

// A phone sold with its serial number, on line 1.
Json serial_sale(const std::string& number) {
  Json line = bill_line("P900", 1, 899);
  line["seq"] = 1;
  Json body = bill_body(number, Json::array({line}), Json::array({bill_payment("CASH", "", 899)}));
  body["st_tr_sn"] = Json::array({{{"itemcode", "P900"}, {"serialnumber", "SN-" + number}, {"usc_dtlseq", 1}}});
  return body;
}

TEST_P(ForeignRows, SerialNumbersAndMovementsOfAnotherDocumentTypeUnderTheBillsKeyStay) {
  struct Case {
    const char* name;
    std::function<Json(const std::string&)> second;
    const char* own_serials_after;  // this bill's serial rows, by its header now
  };
  const Case cases[] = {
      {"re-post",
       [](const std::string& number) {
         Json body = serial_sale(number);
         body["repost"] = true;
         return body;
       },
       "CS|-1\n"},
      {"void",
       [](const std::string& number) {
         Json body = serial_sale(number);
         body["sl_cs"]["cancelled"] = true;
         return body;
       },
       ""},
  };
  int bill = 7600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("CS-{}", ++bill);
    expect_posted(post("/post_bill", serial_sale(number)));
    const std::string key = value(fmt::format("SELECT DOCKEY FROM SL_CS WHERE DOCNO='{}'", number));
    ASSERT_NE(key, "");
    // A sales return and a goods receipt of the same key: their serial
    // numbers, and the return's movement with the balance it gave.
    ASSERT_TRUE(db->run_isql(fmt::format(
        "INSERT INTO ST_TR_SN (AUTOKEY, DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, LOCATION, SERIALNUMBER, QTY) VALUES "
        "(NEXT VALUE FOR ST_TR_SN, 'CN', {0}, 1, 'P900', '----', 'SN-RET-{0}', 1);\n"
        "INSERT INTO ST_TR_SN (AUTOKEY, DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, LOCATION, SERIALNUMBER, QTY) VALUES "
        "(NEXT VALUE FOR ST_TR_SN, 'GR', {0}, 1, 'P900', '----', 'SN-GR-{0}', 1);\n"
        "INSERT INTO ST_TR (TRANSNO, DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, QTY, LOCATION, DOCNO) VALUES "
        "(NEXT VALUE FOR ST_TR, 'CN', {0}, 1, 'P900', 1, '----', 'CN-{0}');\n"
        "UPDATE ST_ITEM SET BALSQTY=BALSQTY+1 WHERE CODE='P900';\nCOMMIT;",
        key)));
    const char* foreign_sql = "SELECT S.DOCTYPE, S.SERIALNUMBER FROM ST_TR_SN S WHERE S.DOCTYPE<>'CS' AND S.DOCKEY={} "
                              "UNION ALL SELECT T.DOCTYPE, T.DOCNO FROM ST_TR T WHERE T.DOCTYPE<>'CS' AND T.DOCKEY={}";
    const std::string foreign = rows(fmt::format(fmt::runtime(foreign_sql), key, key));
    ASSERT_EQ(foreign, fmt::format("CN|SN-RET-{0}\nGR|SN-GR-{0}\nCN|CN-{0}\n", key));

    expect_posted(post("/post_bill", c.second(number)));
    EXPECT_EQ(rows(fmt::format(fmt::runtime(foreign_sql), key, key)), foreign);
    EXPECT_EQ(rows(fmt::format("SELECT S.DOCTYPE, S.QTY FROM ST_TR_SN S JOIN SL_CS H ON H.DOCKEY=S.DOCKEY AND "
                               "S.DOCTYPE='CS' WHERE H.DOCNO='{}'",
                               number)),
              c.own_serials_after);
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM ST_TR_SN WHERE DOCTYPE='CS' AND SERIALNUMBER='SN-{}'", number)),
              c.own_serials_after[0] ? "1\n" : "0\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// A journal of the accounting product carries the bill's number and a
// number of the bill's form on two of its lines, and a cash book of its own
// the bill's number: the journal balances, but not its lines under those
// numbers alone. None of it is the bill's: the bill posts, re-posts and
// voids around it.
TEST_P(ForeignRows, AnotherDocumentsLedgerAndCashBookUnderTheNumberRefuseNothingAndStay) {
  const std::string number = "CS-7650";
  ASSERT_TRUE(db->run_isql(fmt::format(
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, CODE, DR, CR, LOCALDR, "
      "LOCALCR) VALUES (990001, FALSE, FALSE, 990001, '{0}', 'JV', '300-100', 10, 0, 10, 0);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, CODE, DR, CR, LOCALDR, "
      "LOCALCR) VALUES (990002, FALSE, FALSE, 990001, '{0}-9', 'JV', '300-100', 0, 4, 0, 4);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, CODE, DR, CR, LOCALDR, "
      "LOCALCR) VALUES (990003, FALSE, FALSE, 990001, 'JV-1', 'JV', '500-000', 0, 6, 0, 6);\n"
      "INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, DOCAMT, FROMDOCTYPE) VALUES (990001, '{0}', 'OR', "
      "990001, 10, 'JV');\nCOMMIT;",
      number)));
  const std::string foreign_sql =
      "SELECT DOCKEY, REF1, DR, CR FROM GL_TRANS WHERE GLTRANSID=990001 UNION ALL SELECT DOCKEY, DOCNO, DOCAMT, "
      "GLTRANSID FROM GL_CB WHERE DOCKEY=990001";
  const std::string foreign = rows(foreign_sql);
  ASSERT_EQ(foreign, fmt::format("990001|{0}|10|0\n990002|{0}-9|0|4\n990003|JV-1|0|6\n990001|{0}|10|990001\n", number));

  const Json sale = bill_body(number, Json::array({bill_line("A100", 2, 2.5)}),
                              Json::array({bill_payment("CASH", "", 5)}));
  Json repost = sale;
  repost["repost"] = true;
  Json cancelled = sale;
  cancelled["sl_cs"]["cancelled"] = true;
  for (const auto& [step, body] : {std::pair{"first posting", sale}, {"re-post", repost}, {"void", cancelled}}) {
    SCOPED_TRACE(step);
    expect_posted(post("/post_bill", body));
    EXPECT_EQ(rows(foreign_sql), foreign);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE REF1='{}' AND GLTRANSID<>990001", number)), "0\n");
  EXPECT_EQ(rows(fmt::format("SELECT CANCELLED FROM AR_IV WHERE DOCNO='{}'", number)), "true\n");

  // A payment document under a number the bill writes is refused, with or
  // without the index that keeps payment numbers unique.
  expect_posted(post("/post_bill", bill_body("CS-7651", Json::array({bill_line("A100", 2, 2.5)}),
                                             {bill_payment("CASH", "", 2), bill_payment("VISA", "310-001", 3)})));
  const auto refused = post("/post_bill", bill_body("CS-7651-2", Json::array({bill_line("A100", 1, 2.5)}),
                                                    Json::array({bill_payment("CASH", "", 2.5)})));
  EXPECT_EQ(refused.first, 500);
  EXPECT_EQ(refused.second.value("error_message", ""),
            "/post_bill direct handler failed: Document number conflict: CS-7651-2 is already used by other AR_PM "
            "rows in Ardeno Account. A new document number is required.");
}

// The customer's receipt of the accountant's own under one of the bill's
// "-n" numbers, with its ledger group and its knock-off against another
// invoice: not the bill's, whose payments carry the bill's ledger pair. It
// stays, and its knock-off refuses nothing.
TEST_P(ForeignRows, AReceiptOfTheCustomerUnderTheBillsNumbersStaysWithItsKnockOff) {
  const std::string number = "CS-7660";
  const Json sale = bill_body(number, Json::array({bill_line("A100", 2, 2.5)}),
                              Json::array({bill_payment("CASH", "", 5)}));
  expect_posted(post("/post_bill", sale));
  ASSERT_TRUE(db->run_isql(fmt::format(
      "INSERT INTO AR_IV (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) "
      "VALUES (990102, 'INV-F', '2024-06-02', '300-C0001', 'SALES', 990102, 20, FALSE, 0, 20);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR, LOCALDR, LOCALCR) VALUES (990103, FALSE, FALSE, 990102, 'INV-F', 'IV', 990102, 'M', '300-C0001', 20, 0, 20, "
      "0);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR, LOCALDR, LOCALCR) VALUES (990104, FALSE, FALSE, 990102, 'INV-F', 'IV', 990102, 'S', '500-000', 0, 20, 0, "
      "20);\n"
      "INSERT INTO AR_PM (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS) VALUES "
      "(990101, '{0}-3', '2024-06-02', '300-C0001', 'CASH', 990101, 20, FALSE, 0);\n"
      "INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, DOCAMT, FROMDOCTYPE) VALUES (990101, '{0}-3', 'OR', "
      "990101, 20, 'PM');\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR, LOCALDR, LOCALCR) VALUES (990101, FALSE, FALSE, 990101, '{0}-3', 'OR', 990101, 'M', '320-000', 20, 0, 20, "
      "0);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR, LOCALDR, LOCALCR) VALUES (990102, FALSE, FALSE, 990101, '{0}-3', 'OR', 990101, 'S', '300-000', 0, 20, 0, "
      "20);\n"
      "INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT, GAINLOSS, "
      "KOTAXDATE) VALUES (990101, 'PM', 'IV', 990101, 990102, 20, 20, 0, '2024-06-02');\nCOMMIT;",
      number)));
  const std::string foreign_sql =
      "SELECT 'PM', DOCNO, DOCAMT FROM AR_PM WHERE DOCKEY=990101 UNION ALL SELECT 'CB', DOCNO, DOCAMT FROM GL_CB WHERE "
      "DOCKEY=990101 UNION ALL SELECT 'GL', REF1, DR-CR FROM GL_TRANS WHERE GLTRANSID=990101 UNION ALL SELECT 'KO', "
      "TODOCKEY, KOAMT FROM AR_KNOCKOFF WHERE DOCKEY=990101";
  const std::string foreign = rows(foreign_sql);
  ASSERT_EQ(foreign, "PM|CS-7660-3|20\nCB|CS-7660-3|20\nGL|CS-7660-3|20\nGL|CS-7660-3|-20\nKO|990102|20\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  Json repost = sale;
  repost["repost"] = true;
  Json cancelled = sale;
  cancelled["sl_cs"]["cancelled"] = true;
  for (const auto& [step, body] : {std::pair{"re-post", repost}, {"void", cancelled}}) {
    SCOPED_TRACE(step);
    expect_posted(post("/post_bill", body));
    EXPECT_EQ(rows(foreign_sql), foreign);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ForeignRows,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes,
                                           test::Layout{"StockMovementsIndexedByDocument",
                                                        "variant_st_tr_by_document.sql"}),
                         test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
