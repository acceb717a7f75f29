// Bills written through bill_documents_write on the real server: a cash
// sale paid by cash, card and credit term, a sales return, serial numbers,
// rounding to 5 cents, vouchers and points, a cancelled bill; the rows each
// leaves in every table, the bookkeeper's invariants after each, the
// refusals that leave the database untouched, and a failure injected after
// every tenth statement.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/bill_lines_writer.hpp"
#include "bill_documents/bill_documents_test_support.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using test::BillDocumentsDatabase;

// Builds one bill line as the request carries it, with an optional set of further fields. The
// amount includes tax, since the lines writer takes taxamt off it: 10.8 with a taxamt of 0.8 is
// booked as 10 of sales and 0.8 of tax. A line with a taxamt also needs a tax code, or the ledger
// check refuses the bill, so the two are passed together in extra.
Json line(const char* itemcode, const char* description, double qty, double unitprice, double amount,
          Json extra = Json::object()) {
  // Quantity and amount are set apart from each other and nothing here ties them together. The
  // sales return relies on that: it has a quantity of 2 with an amount of -12.125. With a rate of
  // 1 the stock quantity, qty times rate, equals qty.
  Json row = {{"itemcode", itemcode},   {"description", description}, {"qty", qty},        {"uom", "UNIT"}, {"rate", 1},
              {"unitprice", unitprice}, {"amount", amount},           {"location", "----"}};
  // Copied after the defaults, so a key in extra replaces a default of the same name. A line
  // without a seq is numbered by its position, counted from 1; the serial number bill sets seq
  // itself because its serial rows name their line by that number.
  for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
  return row;
}

// Builds one payment row. The account may be empty or differ from the one the bill is booked to:
// the first scenario gives cash no account and Visa 310-000, and expects 320-000 and 310-001 in
// the cash book. A refund's payment is negative, like its bill amount.
Json payment(const char* name, const char* type, const char* account, double amount) {
  return {{"payment_name", name}, {"payment_type", type}, {"account_code", account}, {"amount", amount}};
}

// Builds a whole request body around the given lines and payments. The amounts must agree unless a
// scenario is meant to be refused: payments plus credit term make up docamt, and for a bill that
// is not cancelled the lines may miss it by 0.05 plus half a cent per line, which is 7 cents for
// four lines. A docamt below 0 makes the bill a sales return.
Json bill(const char* number, const char* code, double docamt, Json lines, Json payments, Json extra = Json::object()) {
  // The number serves as both billNo and docno, so the queries can find ledger rows by REF1 and
  // documents by DOCNO with the same text.
  Json body = {{"billNo", number},
               {"sl_cs",
                {{"docno", number},
                 {"docdate", "2024-06-01T10:11:12"},
                 {"code", code},
                 {"companyname", "Cash Customer"},
                 {"docamt", docamt},
                 {"docref1", "T1"}}},
               {"sl_csdtl", std::move(lines)},
               {"payment_received", std::move(payments)}};
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    // The header is merged field by field, because assigning extra's sl_cs whole would drop docno,
    // docdate, code and docamt. With {"taxamt": 0.8} the first bill keeps its docamt of 15.8 and
    // gains the tax.
    if (it.key() == "sl_cs") {
      for (auto field = it->begin(); field != it->end(); ++field) body["sl_cs"][field.key()] = field.value();
    } else {
      // Other keys, such as vouchers, sl_pt and st_tr_sn, have no defaults to keep and are set
      // whole. Passing sl_csdtl or payment_received here would replace the argument given for it.
      body[it.key()] = it.value();
    }
  }
  return body;
}

// A query and the exact text its result must give: fields parted by a bar, a line feed after each
// row. A null reads NULL and an empty text reads as nothing, so "0||NULL|" holds an empty second
// and fourth field. Queries that return several rows need an ORDER BY, since the order is compared
// too.
struct Expected {
  const char* query;
  const char* rows;
};

// One bill and the state expected straight after it is written, before the next bill changes
// balances again.
struct Scenario {
  const char* name;
  Json body;
  std::vector<Expected> tables;
};

// The order matters, because the bills share one database and the expected rows hold literal keys
// and running balances. A posted bill takes two ledger groups, so the first uses 9 and 10 and the
// return 11 and 12. B200 stands at 8 after the first sale and at 10 once the return brings 2 back.
// A bill put in between would shift the numbers of those after it; add new ones at the end.
std::vector<Scenario> scenarios() {
  // Single lines and payments are wrapped in Json::array, because a one-element brace list may be
  // read as the element itself. The sums work out by hand: 5 + 10 + 0.8 credits the 15.8 owed, of
  // which 11.8 is paid and 4 stays outstanding; 3 x 3.34 - 0.02 is 10; 20 - 10 - 5 - 0.5 is 4.5.
  // With a taxamt of -0.5 the sales credit is 9.5 + 0.5 = 10 and the tax line debits 0.5.
  return {
      {"cash sale paid by cash, card and credit term",
       bill("CS-2001", "300-C0001", 15.8,
            {line("A100", "Kopi O 12\"", 2, 2.5, 5),
             line("B200", "Teh Tarik", 1, 10.8, 10.8, {{"tax", "SV-8"}, {"taxamt", 0.8}, {"taxrate", "8%"}})},
            {payment("Cash", "Cash", "", 5), payment("Visa", "VISA", "310-000", 6.8),
             payment("Account", "credit term", "", 4)},
            {{"sl_cs", {{"taxamt", 0.8}}}}),
       {{"SELECT GLTRANSID, REF1, CODE, DR, CR, TABLETYPE, FROMDOCTYPE, DESCRIPTION2 FROM GL_TRANS "
         "WHERE REF1 STARTING WITH 'CS-2001' ORDER BY DOCKEY",
         "9|CS-2001|300-C0001|15.8|0|M|IV|CASH SALES\n"
         "9|CS-2001|500-200|0|5|S|IV|Kopi O 12\"\n"
         "9|CS-2001|500-200|0|10|S|IV|Teh Tarik\n"
         "9|CS-2001|400-100|0|0.8|T|IV|Teh Tarik\n"
         "10|CS-2001|320-000|5|0|M|OR|CASH SALES PAYMENT\n"
         "10|CS-2001|300-C0001|0|5|S|OR|Payment of Cash Sales\n"
         "10|CS-2001-2|310-001|6.8|0|M|OR|CASH SALES PAYMENT\n"
         "10|CS-2001-2|300-C0001|0|6.8|S|OR|Payment of Cash Sales\n"},
        {"SELECT DOCKEY, CAST(DOCDATE AS VARCHAR(10)), CODE, DOCAMT, TAXAMT, TERMS, P_AMOUNT, P_PAYMENTMETHOD, "
         "CANCELLED, STATUS FROM SL_CS WHERE DOCNO='CS-2001'",
         "1050|2024-06-01|300-C0001|15.8|0.8|C.O.D.|0|NULL|false|0\n"},
        {"SELECT D.SEQ, D.ITEMCODE, D.QTY, D.AMOUNT, D.TAXAMT, D.ACCOUNT FROM SL_CSDTL D JOIN SL_CS H ON "
         "H.DOCKEY=D.DOCKEY WHERE H.DOCNO='CS-2001' ORDER BY D.DTLKEY",
         "1|A100|2|5|0|500-200\n2|B200|1|10|0.8|500-200\n"},
        {"SELECT DOCKEY, GLTRANSID, DOCAMT, PAYMENTAMT, FROMDOCTYPE, CANCELLED FROM AR_IV WHERE DOCNO='CS-2001'",
         "2219|9|15.8|11.8|CS|false\n"},
        {"SELECT D.SEQ, D.AMOUNT, D.TAXAMT, D.ACCOUNT FROM AR_IVDTL D WHERE D.DOCKEY=2219 ORDER BY D.DTLKEY",
         "1|5|0|500-200\n2|10|0.8|500-200\n"},
        {"SELECT DOCNO, DOCTYPE, JOURNAL, GLTRANSID, DOCAMT, PAYMENTMETHOD, FROMDOCTYPE FROM GL_CB "
         "WHERE DOCNO STARTING WITH 'CS-2001' ORDER BY DOCKEY",
         "CS-2001|OR|CASH|10|5|320-000|PM\nCS-2001-2|OR|BANK|10|6.8|310-001|PM\n"},
        {"SELECT D.SEQ, D.AMOUNT, D.CODE, D.DESCRIPTION FROM GL_CBDTL D JOIN GL_CB H ON H.DOCKEY=D.DOCKEY "
         "WHERE H.DOCNO STARTING WITH 'CS-2001' ORDER BY D.DTLKEY",
         "1|5|300-C0001|Paid by :Cash\n2|6.8|300-C0001|Paid by :Visa\n"},
        {"SELECT P.DOCNO, P.CODE, P.JOURNAL, P.DOCAMT, P.FROMDOCTYPE, K.FROMDOCTYPE, K.TODOCTYPE, K.TODOCKEY, "
         "K.KOAMT FROM AR_PM P JOIN AR_KNOCKOFF K ON K.FROMDOCKEY=P.DOCKEY WHERE P.DOCNO STARTING WITH 'CS-2001' "
         "ORDER BY P.DOCKEY",
         "CS-2001|300-C0001|CASH|5|CS|PM|IV|2219|5\nCS-2001-2|300-C0001|BANK|6.8|CS|PM|IV|2219|6.8\n"},
        {"SELECT ITEMCODE, QTY, COST, PRICE, LOCATION FROM ST_TR WHERE DOCNO='CS-2001' ORDER BY TRANSNO",
         "A100|-2|0|2.5|----\nB200|-1|0|10.8|----\n"},
        {"SELECT CODE, BALSQTY FROM ST_ITEM WHERE CODE IN ('A100','B200') ORDER BY CODE", "A100|20\nB200|8\n"},
        {"SELECT ITEMCODE FROM ST_TR_CALC WHERE AUTOKEY>152 ORDER BY AUTOKEY", "A100\nB200\n"},
        {"SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'", "4\n"}}},
      {"sales return refunded in cash, half a cent away from zero",
       bill("CN-3001", "300-C0001", -12.125, Json::array({line("B200", "Teh Tarik", 2, 6.0625, -12.125)}),
            Json::array({payment("Cash", "CASH", "", -12.125)})),
       {{"SELECT GLTRANSID, REF1, CODE, DR, CR, TABLETYPE, FROMDOCTYPE, DESCRIPTION2 FROM GL_TRANS "
         "WHERE REF1 STARTING WITH 'CN-3001' ORDER BY DOCKEY",
         "11|CN-3001|300-C0001|0|12.13|M|CN|CREDIT NOTE\n"
         "11|CN-3001|510-200|12.13|0|S|CN|Teh Tarik\n"
         "12|CN-3001|320-000|0|12.13|M|PV|CREDIT NOTE REFUND\n"
         "12|CN-3001|300-C0001|12.13|0|S|PV|Credit Note Refund\n"},
        {"SELECT DOCKEY, DOCAMT, DESCRIPTION, CANCELLED, STATUS FROM SL_CN WHERE DOCNO='CN-3001'",
         "534|12.13|Sales Return posted from Vontrel Mobile|false|0\n"},
        {"SELECT D.SEQ, D.ITEMCODE, D.QTY, D.AMOUNT, D.ACCOUNT, D.LOCATION FROM SL_CNDTL D WHERE D.DOCKEY=534",
         "1|B200|2|12.13|510-200|----\n"},
        {"SELECT DOCKEY, GLTRANSID, DOCAMT, PAYMENTAMT, FROMDOCTYPE FROM AR_CN WHERE DOCNO='CN-3001'",
         "613|11|12.13|0|CN\n"},
        {"SELECT D.AMOUNT, D.ACCOUNT FROM AR_CNDTL D WHERE D.DOCKEY=613", "12.13|510-200\n"},
        {"SELECT DOCNO, DOCTYPE, JOURNAL, DOCAMT, PAYMENTMETHOD, FROMDOCTYPE, DESCRIPTION FROM GL_CB "
         "WHERE DOCNO='CN-3001'",
         "CN-3001|PV|CASH|12.13|320-000|CF|Refund (VONTREL)\n"},
        {"SELECT P.DOCAMT, P.JOURNAL, P.FROMDOCTYPE, K.FROMDOCTYPE, K.TODOCTYPE, K.TODOCKEY, K.KOAMT FROM AR_CF P "
         "JOIN AR_KNOCKOFF K ON K.FROMDOCKEY=P.DOCKEY AND K.FROMDOCTYPE='CF' WHERE P.DOCNO='CN-3001'",
         "12.13|CASH|CN|CF|CN|613|12.13\n"},
        {"SELECT ITEMCODE, QTY, COST, PRICE FROM ST_TR WHERE DOCNO='CN-3001'", "B200|2|6.06|6.06\n"},
        {"SELECT BALSQTY FROM ST_ITEM WHERE CODE='B200'", "10\n"},
        {"SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'", "4\n"}}},
      {"serial numbers, one sold and one taken back",
       bill("CS-2003", "300-C0001", 899,
            {line("P900", "Telefon Bimbit", 2, 899, 1798, {{"seq", 1}}),
             line("P900", "Telefon Bimbit", -1, 899, -899, {{"seq", 2}})},
            Json::array({payment("Visa", "VISA", "310-001", 899)}),
            {{"st_tr_sn",
              {{{"itemcode", "p900"}, {"serialnumber", "IMEI-1"}, {"usc_dtlseq", 1}},
               {{"itemcode", "P900"}, {"serialnumber", "IMEI-2"}, {"usc_dtlseq", 1}},
               {{"itemcode", "P900"}, {"serialnumber", "IMEI-X"}, {"usc_dtlseq", 9}},
               {{"itemcode", "P900"}, {"serialnumber", "IMEI-3"}, {"usc_dtlseq", 2}}}}}),
       {{"SELECT S.ITEMCODE, S.SERIALNUMBER, S.QTY, S.DOCTYPE FROM ST_TR_SN S JOIN SL_CS H ON H.DOCKEY=S.DOCKEY "
         "WHERE H.DOCNO='CS-2003' ORDER BY S.AUTOKEY",
         "P900|IMEI-1|-1|CS\nP900|IMEI-2|-1|CS\nP900|IMEI-3|1|CS\n"},
        {"SELECT ITEMCODE, QTY FROM ST_TR WHERE DOCNO='CS-2003' ORDER BY TRANSNO", "P900|-2\nP900|1\n"},
        {"SELECT BALSQTY FROM ST_ITEM WHERE CODE='P900'", "-1\n"},
        {"SELECT P_AMOUNT, P_PAYMENTMETHOD, P_BANKCHARGE, P_DOCNO FROM SL_CS WHERE DOCNO='CS-2003'",
         "899|310-001|0|CS-2003\n"},
        {"SELECT GLTRANSID, CODE, DR, CR FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-2003' ORDER BY DOCKEY",
         "13|300-C0001|899|0\n13|500-300|0|1798\n13|500-300|0|-899\n14|310-001|899|0\n14|300-C0001|0|899\n"}}},
      {"rounding to 5 cents",
       bill("CS-2004", "300-C0001", 10,
            {line("A100", "Kopi O 12\"", 1, 3.34, 3.34), line("B200", "Teh Tarik", 1, 3.34, 3.34),
             line("A100", "Kopi O 12\"", 1, 3.34, 3.34), line("RTN5Cents", "Rounding", 1, -0.02, -0.02)},
            Json::array({payment("Cash", "CASH", "320-000", 10)})),
       {{"SELECT CODE, DR, CR, DESCRIPTION2 FROM GL_TRANS WHERE GLTRANSID=15 ORDER BY DOCKEY",
         "300-C0001|10|0|CASH SALES\n500-200|0|3.34|Kopi O 12\"\n500-200|0|3.34|Teh Tarik\n"
         "500-200|0|3.34|Kopi O 12\"\n500-000|0|-0.02|Cents Rounding\n"},
        {"SELECT DOCAMT, P_AMOUNT, P_PAYMENTMETHOD FROM SL_CS WHERE DOCNO='CS-2004'", "10|10|320-000\n"}}},
      {"vouchers and points",
       bill("CS-2005", "M001", 4.5,
            {line("A100", "Kopi O 12\"", 1, 20, 20), line("VOUCHER", "Voucher V-Open", 1, -10, -10),
             line("VOUCHER", "Voucher V-POINTS", 1, -5, -5), line("_REDEMPTPOINT", "Point Redemption", 1, -0.5, -0.5)},
            Json::array({payment("Cash", "CASH", "", 4.5)}),
            {{"sl_cs", {{"companyname", "Siti Aminah"}, {"redeemedPoints", 5}}},
             {"vouchers",
              {{{"number", "V-Open"}, {"itemCode", "VOUCHER"}, {"amount", 10}},
               {{"number", "V-POINTS"}, {"itemCode", "VOUCHER"}, {"amount", 5}}}},
             {"sl_pt", {{"points", 12.3456}, {"redeemedPoints", 5}}}}),
       {{"SELECT DOCNO, CODE, POINTS, DESCRIPTION, FROMDOCTYPE, FROMDOCAMT, CANCELLED FROM SL_PT "
         "WHERE FROMDOCNO='CS-2005' ORDER BY DOCKEY",
         "CS-2005|M001|12.346|Member Point|CS|4.5|false\nCS-2005-Redempt|M001|-55|Redempt Point|CS|4.5|false\n"},
        {"SELECT DOCNO, USEDBYDOCNO, USEDBYDOCTYPE FROM SL_PT WHERE DOCNO IN ('V-Open','V-POINTS') ORDER BY DOCKEY",
         "V-Open|CS-2005|CS\nV-POINTS|CS-2005|CS\n"},
        {"SELECT CODE, DR, CR FROM GL_TRANS WHERE GLTRANSID=17 ORDER BY DOCKEY",
         "M001|4.5|0\n500-200|0|20\n500-000|0|-10\n500-000|0|-5\n500-000|0|-0.5\n"}}},
      {"cash sale line with a negative tax amount",
       bill("CS-2007", "300-C0001", 9.5,
            Json::array(
                {line("B200", "Teh Tarik", 1, 9.5, 9.5, {{"tax", "SV-8"}, {"taxamt", -0.5}, {"taxrate", "8%"}})}),
            Json::array({payment("Cash", "CASH", "", 9.5)}), {{"sl_cs", {{"taxamt", -0.5}}}}),
       {{"SELECT CODE, DR, CR, TABLETYPE FROM GL_TRANS WHERE REF1='CS-2007' AND FROMDOCTYPE='IV' ORDER BY DOCKEY",
         "300-C0001|9.5|0|M\n500-200|0|10|S\n400-100|0.5|0|T\n"}}},
      {"cancelled bill",
       bill("CS-2006", "300-C0001", 2.5, Json::array({line("A100", "Kopi O 12\"", 1, 2.5, 2.5)}),
            Json::array({payment("Cash", "CASH", "", 2.5)}),
            {{"sl_cs", {{"cancelled", true}}}, {"sl_pt", {{"points", 2.5}}}}),
       {{"SELECT CANCELLED, STATUS, P_AMOUNT, P_PAYMENTMETHOD, P_BANKCHARGE, P_DOCNO FROM SL_CS "
         "WHERE DOCNO='CS-2006'",
         "true|-10|0||NULL|\n"},
        {"SELECT CANCELLED, STATUS, DOCAMT FROM AR_IV WHERE DOCNO='CS-2006'", "true|-10|2.5\n"},
        {"SELECT COUNT(*) FROM SL_CSDTL D JOIN SL_CS H ON H.DOCKEY=D.DOCKEY WHERE H.DOCNO='CS-2006'", "1\n"},
        {"SELECT COUNT(*) FROM AR_IVDTL D JOIN AR_IV H ON H.DOCKEY=D.DOCKEY WHERE H.DOCNO='CS-2006'", "1\n"},
        {"SELECT (SELECT COUNT(*) FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-2006'), (SELECT COUNT(*) FROM ST_TR "
         "WHERE DOCNO='CS-2006'), (SELECT COUNT(*) FROM GL_CB WHERE DOCNO STARTING WITH 'CS-2006') FROM RDB$DATABASE",
         "0|0|0\n"},
        {"SELECT POINTS, CANCELLED FROM SL_PT WHERE FROMDOCNO='CS-2006'", "2.5|true\n"},
        {"SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'", "4\n"}}},
  };
}

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class BillDocumentsScenario : public BillDocumentsDatabase {};

// All bills run in one test body, so each meets the rows, generator values and balances the
// earlier ones left.
TEST_F(BillDocumentsScenario, EachBillLeavesItsRowsInEveryTable) {
  for (const Scenario& scenario : scenarios()) {
    // Names the bill in every failure reported within this pass of the loop, the invariant checks
    // included.
    SCOPED_TRACE(scenario.name);
    auto written = write(scenario.body);
    // Stops the whole test, since later bills count on this one's keys and balances and would fail
    // for no reason of their own.
    ASSERT_TRUE(written) << written.error().message;
    // Compares the whole text, so a missing, extra or reordered row fails. A mismatch does not
    // stop the loop, so one run shows every table that differs for the bill.
    for (const Expected& table : scenario.tables) EXPECT_EQ(dump(table.query), table.rows) << table.query;
    // Checked after each bill and not once at the end, so that a broken invariant points to the
    // bill that caused it.
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
