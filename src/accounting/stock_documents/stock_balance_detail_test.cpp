// The balance by location over the loopback API against the real Firebird
// server. K500 at "----": 20 on hand, 6 still to receive, 8 still to
// deliver and 9 still to consume by a job order; at STOR: 6 on hand.
#include "accounting/stock_documents/stock_balance_detail.hpp"

#include "accounting/stock_documents/test_support.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

using test::StockApi;

TEST_F(StockApi, BalanceOfEachActiveLocation) {
  struct Case {
    const char* body;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {R"({"product":"K500"})",
       R"([{"LOCATION":"----","DESCRIPTION":"Kopi Peng","QTY":20.0,"SOQTY":8.0,"POQTY":6.0,"JOQTY":-9.0,"AVQTY":9.0},)"
       R"({"LOCATION":"STOR","DESCRIPTION":"Kopi Peng","QTY":6.0,"SOQTY":0.0,"POQTY":0.0,"JOQTY":0.0,"AVQTY":6.0}])"},
      {R"({"product":" K500 ","location":"STOR"})",
       R"([{"LOCATION":"STOR","DESCRIPTION":"Kopi Peng","QTY":6.0,"SOQTY":0.0,"POQTY":0.0,"JOQTY":0.0,"AVQTY":6.0}])"},
      // Codes compare exactly; an inactive location is no location.
      {R"({"product":"K500","location":"stor"})", "[]"},
      {R"({"product":"K500","location":"TUTUP"})", "[]"},
      {R"({"product":"O'NEIL","location":"----"})",
       R"([{"LOCATION":"----","DESCRIPTION":"Kuih O'Neil","QTY":5.0,"SOQTY":0.0,"POQTY":0.0,"JOQTY":0.0,"AVQTY":5.0}])"},
      // An inactive item has nothing on hand; an unknown one no description.
      {R"({"product":"OLD1","location":"----"})",
       R"([{"LOCATION":"----","DESCRIPTION":"Barang Lama","QTY":0.0,"SOQTY":0.0,"POQTY":0.0,"JOQTY":0.0,"AVQTY":0.0}])"},
      {R"({"product":"ZZZ"})",
       R"([{"LOCATION":"----","DESCRIPTION":"","QTY":0.0,"SOQTY":0.0,"POQTY":0.0,"JOQTY":0.0,"AVQTY":0.0},)"
       R"({"LOCATION":"STOR","DESCRIPTION":"","QTY":0.0,"SOQTY":0.0,"POQTY":0.0,"JOQTY":0.0,"AVQTY":0.0}])"},
  };
  for (const Case& c : cases) {
    auto reply = post("/stock_balance_detail_all", c.body);
    EXPECT_EQ(reply.status, 200) << c.body;
    EXPECT_EQ(reply.text, c.answer) << c.body;
  }
}

TEST_F(StockApi, BalanceWithoutOrderTablesOrColumnsCountsNoOrders) {
  isql("DROP TABLE PD_XTRANS; DROP TABLE PD_JODTL; DROP TABLE PD_JO; COMMIT; "
       "ALTER TABLE SL_SODTL DROP TRANSFERABLE; COMMIT;");
  auto reply = post("/stock_balance_detail_all", R"({"product":"K500","location":"----"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(
      reply.text,
      R"([{"LOCATION":"----","DESCRIPTION":"Kopi Peng","QTY":20.0,"SOQTY":0.0,"POQTY":6.0,"JOQTY":0.0,"AVQTY":26.0}])");
}

TEST_F(StockApi, AFailedOrderStatementFailsTheBalanceInsteadOfCountingZero) {
  // The transfers are there, but reading them fails: a zero would overstate
  // what is still to come in.
  isql("DROP TABLE ST_XTRANS; COMMIT; "
       "CREATE VIEW ST_XTRANS (AUTOKEY, FROMDOCTYPE, FROMDOCKEY, FROMDTLKEY, TODOCTYPE, SQTY) AS "
       "SELECT 1, CAST('PO' AS VARCHAR(2)), 500, 501, CAST('GR' AS VARCHAR(2)), 1/0 FROM RDB$DATABASE; COMMIT;");
  auto reply = post("/stock_balance_detail_all", R"({"product":"K500","location":"----"})");
  EXPECT_EQ(reply.status, 500);
  const Json answer = Json::parse(reply.text);
  EXPECT_EQ(answer["status"], "error");
  EXPECT_EQ(answer["error_message"], fmt::format("Fail to load Ardeno Accounting stock balance. [{}]",
                                                 testing::firebird_test_database_string(db->path())));
  const std::string detail = answer["detail"].get<std::string>();
  EXPECT_NE(detail.find(" | SQL: SELECT B.DTLKEY,B.LOCATION,B.SQTY"), std::string::npos) << detail;
  EXPECT_NE(detail.find("FROM PH_PO A"), std::string::npos) << detail;
}

TEST_F(StockApi, BalanceOperationRefusesABlankItem) {
  auto balance = stock_balance_query(db->settings(), " ", "");
  ASSERT_FALSE(balance);
  EXPECT_EQ(balance.error().message, "Missing VONTREL_STOCK_PRODUCT");
}

TEST(JsonNumberWriters, SetKeepsThePlaceAndAddReadsWhatIsThere) {
  Json target = Json{{"A", 1.5}, {"B", "2.5"}, {"C", "x"}};
  json_number_set(target, "A", 4);
  json_number_add(target, "B", 1);
  json_number_add(target, "C", 1);
  json_number_add(target, "D", -3);
  EXPECT_EQ(target.dump(), R"({"A":4.0,"B":3.5,"C":1.0,"D":-3.0})");
  Json array = Json::array();
  json_number_add(array, "A", 1);
  EXPECT_EQ(array.dump(), "[]");
}

}  // namespace
}  // namespace vontrel::accounting::stock_documents
