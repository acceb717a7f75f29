// Supplier validation over the loopback API against the real Firebird
// server: codes found in any letter case or holding a quote, the refusals,
// AR_SUPPLIER where AP_SUPPLIER is absent, and a failing AP_SUPPLIER read.
#include "accounting/master_data/supplier_validation.hpp"

#include "accounting/master_data/test_support.hpp"

namespace vontrel::accounting::master_data {
namespace {

using test::MasterDataApi;

// Replies are compared as whole texts, so the order of the keys is pinned along with the values.
TEST_F(MasterDataApi, SuppliersAreFoundByCodeInAnyLetterCase) {
  // The cases also show that blanks around the code are dropped, that the key may be written CODE,
  // and that the reply uses the stored spelling. The code with quotes inside would change the
  // WHERE condition if a quote ended the literal; its not-found reply shows that it stayed plain
  // data.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"code", "400-S0001"}}, R"({"status":"OK","found":true,"code":"400-S0001","companyname":"Pembekal Kopi"})"},
      {{{"code", " 400-s0001 "}}, R"({"status":"OK","found":true,"code":"400-S0001","companyname":"Pembekal Kopi"})"},
      {{{"CODE", "o'neil"}}, R"({"status":"OK","found":true,"code":"O'NEIL","companyname":"O'Neil Supplies"})"},
      {{{"code", "400-S0003"}}, R"({"status":"OK","found":true,"code":"400-S0003","companyname":""})"},
      {{{"code", "NOBODY' OR ''='"}},
       R"({"status":"OK","found":false,"code":"NOBODY' OR ''='","error_message":"Supplier code not found"})"},
      {{{"code", "400-S0002"}},
       R"({"status":"OK","found":false,"code":"400-S0002","error_message":"Supplier code not found"})"},
  };
  for (const auto& [body, answer] : cases) {
    auto reply = post("/validate_supplier", body);
    EXPECT_EQ(reply.status, 200) << body.dump();
    EXPECT_EQ(reply.text, answer) << body.dump();
  }
}

TEST_F(MasterDataApi, ABlankCodeIsRefusedBeforeTheHeaders) {
  const std::string missing = R"({"status":"error","found":false,"error_message":"Missing supplier code"})";
  // Blanks, an absent key, a body that is no object and a null all count as a missing code. The
  // mode "4" in the headers is refused by itself, so getting this message proves that the body was
  // judged first.
  for (const std::string body : {R"({"code":"   "})", "{}", "[]", R"({"code":null})"}) {
    auto reply = server->call("POST", "/validate_supplier", accounting_headers("4"), body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.text, missing) << body;
  }
  // The same headers with a usable code now reach the settings step, which shows that they really
  // were unacceptable in the loop above.
  auto reply = server->call("POST", "/validate_supplier", accounting_headers("4"), R"({"code":"400-S0001"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(
      reply.text,
      R"({"status":"error","found":false,"error_message":"Unsupported Ardeno Accounting database connection mode."})");
}

TEST_F(MasterDataApi, AnUnreachableDatabaseAnswersTheLookupFailure) {
  // Nothing listens on this port, so the connection fails before any SQL is run.
  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  auto reply = server->call("POST", "/validate_supplier", accounting_headers("2", server_ip),
                            R"({"code":"400-S0001"})");
  ASSERT_EQ(reply.status, 500) << reply.text;
  const Json body = reply_json(reply);
  EXPECT_EQ(body["found"], false);
  const std::string message = body["error_message"].get<std::string>();
  // Only the two ends of the message are pinned: the operation name in front and the server with
  // the database path in brackets behind. The text between them describes the connection failure
  // and is left open.
  EXPECT_TRUE(message.starts_with("validate_supplier: ")) << message;
  EXPECT_TRUE(message.ends_with(fmt::format("[{}:{}]", server_ip, db->path()))) << message;
}

TEST_F(MasterDataApi, AFailingSupplierReadIsNotAnsweredFromTheOtherTable) {
  // AP_SUPPLIER is there but its rows cannot be read; AR_SUPPLIER holds the
  // same code and must not stand in for it.
  isql("CREATE TABLE AR_SUPPLIER (CODE VARCHAR(10) NOT NULL PRIMARY KEY, COMPANYNAME VARCHAR(100)); COMMIT; "
       "INSERT INTO AR_SUPPLIER VALUES ('400-S0001', 'Pembekal Lama'); "
       "ALTER TABLE AP_SUPPLIER DROP COMPANYNAME; COMMIT; "
       "ALTER TABLE AP_SUPPLIER ADD COMPANYNAME COMPUTED BY (CAST(CAST(1 AS INTEGER) / 0 AS VARCHAR(20))); COMMIT;");
  // The catalogue still lists COMPANYNAME as a column, so the table looks usable; the division by
  // zero is raised only when the row is read.
  auto reply = post("/validate_supplier", Json{{"code", "400-S0001"}});
  ASSERT_EQ(reply.status, 500) << reply.text;
  const std::string message = reply_json(reply)["error_message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("validate_supplier: ")) << message;
  // AR_SUPPLIER has a plain COMPANYNAME column that cannot raise this error, so the text shows
  // which table the failure came from.
  EXPECT_NE(message.find("divide by zero"), std::string::npos) << message;
}

// Runs the routes on a database whose scripts end with the AR_SUPPLIER variant. SetUp calls
// fixtures() through the virtual, so overriding it is enough to change the database.
class OlderSupplierTable : public MasterDataApi {
 protected:
  std::vector<std::string> fixtures() const override {
    // `auto` makes a copy here, so adding a script leaves the shared list unchanged for the other
    // test classes.
    auto list = test::master_data_fixture;
    list.push_back("variant_ar_supplier.sql");
    return list;
  }
};

TEST_F(OlderSupplierTable, SuppliersComeFromArSupplierWhereApSupplierIsAbsent) {
  EXPECT_EQ(post("/validate_supplier", Json{{"code", "400-l0001"}}).text,
            R"({"status":"OK","found":true,"code":"400-L0001","companyname":"Pembekal Lama"})");

  // With neither table left, the second lookup fails and its error must reach the caller instead
  // of a not-found reply. Firebird reports an unknown table as SQL error -204, and the message
  // names the table that was asked last.
  isql("DROP TABLE AR_SUPPLIER; COMMIT;");
  auto reply = post("/validate_supplier", Json{{"code", "400-L0001"}});
  ASSERT_EQ(reply.status, 500) << reply.text;
  const std::string message = reply_json(reply)["error_message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("validate_supplier: sql error -204: ")) << message;
  EXPECT_NE(message.find("AR_SUPPLIER"), std::string::npos) << message;
}

}  // namespace
}  // namespace vontrel::accounting::master_data
