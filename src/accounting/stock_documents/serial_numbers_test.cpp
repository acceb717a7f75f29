// Serial numbers over the loopback API against the real Firebird server.
// PH-01 holds IMEI-001 (in, in at STOR, sold on IV-00900), IMEI-002 (in,
// sold on CS-01043 with the type written "cs") and imei-003 at STOR; AB-12
// came in for PH-02 and left as PH-01 on CS-01040; XAB123 moved on a sales
// order for an item that no longer exists.
#include "accounting/stock_documents/serial_numbers.hpp"

#include "accounting/stock_documents/test_support.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

using test::StockApi;

TEST_F(StockApi, SerialListHoldsWhatIsInStock) {
  expect_answers("/get_serial_list",
                 {
                     {R"({"itemcode":"PH-01"})",
                      R"({"status":0,"serialList":[{"SN":"IMEI-001","QTY":1.0},{"SN":"imei-003","QTY":1.0}]})"},
                     {R"({"itemcode":"PH-01","location":"   "})",
                      R"({"status":0,"serialList":[{"SN":"IMEI-001","QTY":1.0},{"SN":"imei-003","QTY":1.0}]})"},
                     // IMEI-001 came in and left at "----"; it is in at STOR.
                     {R"({"itemcode":"PH-01","location":"----"})", R"({"status":0,"serialList":[]})"},
                     {R"({"itemcode":"PH-01","location":"STOR"})",
                      R"({"status":0,"serialList":[{"SN":"IMEI-001","QTY":1.0},{"SN":"imei-003","QTY":1.0}]})"},
                     {R"({"itemcode":"PH-01","location":5})", R"({"status":0,"serialList":[]})"},
                     {R"({"itemcode":"PH-02"})", R"({"status":0,"serialList":[{"SN":"AB-12","QTY":1.0}]})"},
                     // Keys are exact; a missing item compares with NULL.
                     {R"({"ITEMCODE":"PH-01"})", R"({"status":0,"serialList":[]})"},
                     {R"({"itemCode":"PH-01"})", R"({"status":0,"serialList":[]})"},
                     {"[]", R"({"status":0,"serialList":[]})"},
                     {R"({"itemcode":"O'NEIL"})", R"({"status":0,"serialList":[]})"},
                 });
}

TEST_F(StockApi, FindSerialNumberReportsItsLatestMovement) {
  expect_answers(
      "/find_serial_number",
      {
          {R"({"serialnumber":"ab-12"})", R"({"status":0,"found":true,"serial_number":"AB-12","item_code":"PH-01"})"},
          {R"({"serialnumber":"ab-12","location":"----"})",
           R"({"status":0,"found":true,"serial_number":"AB-12","item_code":"PH-01"})"},
          {R"({"serialnumber":" imei-003 "})",
           R"({"status":0,"found":true,"serial_number":"imei-003","item_code":"PH-01"})"},
          {R"({"serialnumber":"imei-003","location":"----"})", R"({"status":0,"found":false})"},
          // Out of stock is still found.
          {R"({"serialnumber":"IMEI-002"})",
           R"({"status":0,"found":true,"serial_number":"IMEI-002","item_code":"PH-01"})"},
          {R"({"serialNumber":"IMEI-002"})", R"({"status":0,"found":false})"},
          {R"({})", R"({"status":0,"found":false})"},
          {R"({"serialnumber":"X' OR '1'='1"})", R"({"status":0,"found":false})"},
      });
}

TEST_F(StockApi, SerialUsageAddsItemsAndSalesDocuments) {
  expect_answers(
      "/check_serial_number",
      {
          // CS-01040 lacks RECORDBY: its date and number come from the short read.
          {R"({"serialNumber":" ab-12 "})",
           R"({"status":0,"rows":[)"
           R"({"SERIALNUMBER":"AB-12","ITEMCODE":"PH-01","DOCTYPE":"CS","DOCKEY":1040,"DESCRIPTION":"Telefon A",)"
           R"("DOCDATE":"2024-05-01","DOCNO":"CS-01040"},)"
           R"({"SERIALNUMBER":"AB-12","ITEMCODE":"PH-02","DOCTYPE":"GR","DOCKEY":410,"DESCRIPTION":"Telefon B"}]})"},
          {R"({"serialNumber":"ab1","similar":true})",
           R"({"status":0,"rows":[)"
           R"({"SERIALNUMBER":"XAB123","ITEMCODE":"GONE-1","DOCTYPE":"SO","DOCKEY":600,"DESCRIPTION":"",)"
           R"("DOCDATE":"2024-03-22","DOCNO":"SO-00600","REFERNO":"PO-KEDAI-9","COMPANYNAME":"Kedai Mesra",)"
           R"("AGENT":"ALI","RECORDBY":"ADMIN"}]})"},
          // Only JSON true asks for a similar search.
          {R"({"serialNumber":"ab1","similar":"true"})", R"({"status":0,"rows":[]})"},
          {R"({"serialNumber":"ab","similar":1})", R"({"status":0,"rows":[]})"},
      });

  auto reply = post("/check_serial_number", R"({"serialNumber":"imei-00","similar":true})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json rows = Json::parse(reply.text)["rows"];
  std::vector<std::string> documents;
  for (const Json& row : rows)
    documents.push_back(row.value("DOCNO", "-") + "/" + row["DESCRIPTION"].get<std::string>());
  EXPECT_EQ(documents, (std::vector<std::string>{"-/Telefon A", "IV-00900/Telefon A", "-/Telefon A",
                                                 "CS-01043/Telefon A", "-/Telefon A", "-/Telefon A"}));
  EXPECT_EQ(rows[1].dump(),
            R"({"SERIALNUMBER":"IMEI-001","ITEMCODE":"PH-01","DOCTYPE":"IV","DOCKEY":900,"DESCRIPTION":"Telefon A",)"
            R"("DOCDATE":"2024-04-01","DOCNO":"IV-00900","REFERNO":"REF-9","COMPANYNAME":"Syarikat Jaya","AGENT":null,)"
            R"("RECORDBY":"KASIR1"})");
}

TEST_F(StockApi, SerialUsageRefusesBadRequestsBeforeConnecting) {
  const std::string long_text(201, 'A');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"serialNumber":12})", "serialNumber must be text"},
      {R"({"serialNumber":["A"]})", "serialNumber must be text"},
      {Json{{"serialNumber", long_text}}.dump(), "serialNumber exceeds 200 characters"},
      {R"({"serialNumber":"  "})", "Enter a serial number."},
      {R"({"serialNumber":null})", "Enter a serial number."},
      {R"({"serialNumber":"ab","similar":true})", "Similar query must contain at least 3 characters."},
  };
  // Headers that name no reachable server: a refusal that needed a
  // connection would read differently.
  auto headers = accounting_headers("2", fmt::format("127.0.0.1/{}", closed_port()));
  for (const auto& [body, message] : cases) {
    auto reply = server->call("POST", "/check_serial_number", headers, body);
    EXPECT_EQ(reply.status, 500) << body;
    EXPECT_EQ(
        reply.text,
        Json({{"status", "error"}, {"error_message", "/check_serial_number direct handler failed: " + message}}).dump())
        << body;
  }
  // 200 characters pass; Unicode letters count once and upper-case fully.
  auto passing = serial_number_check(db->settings(), Json{{"serialNumber", std::string(200, 'a')}});
  EXPECT_TRUE(passing) << passing.error().message;
  isql("INSERT INTO ST_TR_SN (AUTOKEY, DOCTYPE, ITEMCODE, LOCATION, SERIALNUMBER, QTY) "
       "VALUES (30, 'GR', 'PH-01', '----', 'STRASSE-1', 1); COMMIT;");
  auto eszett = serial_number_check(db->settings(), Json{{"serialNumber", "straße-1"}});
  ASSERT_TRUE(eszett) << eszett.error().message;
  EXPECT_EQ(eszett->at("rows").size(), 1u);
}

}  // namespace
}  // namespace vontrel::accounting::stock_documents
