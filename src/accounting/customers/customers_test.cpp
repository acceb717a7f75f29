#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "accounting/customers/code_numbering.hpp"
#include "accounting/customers/customer_create.hpp"
#include "accounting/customers/routes.hpp"
#include "accounting/customers/sales_history.hpp"
#include "firebird/firebird_test_database.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::accounting::customers {
namespace {

using vontrel::testing::FirebirdTestDatabase;

const std::vector<std::string> customer_fixtures = {"schema.sql", "generators.sql", "posting.sql", "customers.sql"};

// A server on loopback with the customer routes, and a database of its own.
struct CustomerApi {
  FirebirdTestDatabase db;
  AccountingLoginDefaults login;
  UdfDobColumn udf_dob;
  cloud_api::testing::CloudFixture cloud;
  std::unique_ptr<http_api::test::TestServer> server;

  explicit CustomerApi(FirebirdTestDatabase database) : db(std::move(database)) {
    login.password = vontrel::testing::firebird_test_password();
    http_api::Router router;
    EXPECT_TRUE(add_routes(router, login, udf_dob, cloud.api).has_value());
    server = std::make_unique<http_api::test::TestServer>(std::move(router));
  }

  struct Reply {
    long status = 0;
    Json body;
  };
  Reply post(std::string_view path, const Json& body) const {
    http_api::HeaderList headers;
    headers.add("content-type", "application/json");
    headers.add("x-ardenoacc-db-in", "2");
    headers.add("x-ardenoacc-server-ip", testing::firebird_test_server());
    headers.add("x-ardenoacc-db-filename", db.path());
    headers.add("x-ardenoacc-fb-user", "SYSDBA");
    auto reply = server->call("POST", path, std::move(headers), body.dump());
    return {static_cast<long>(reply.status), Json::parse(reply.text, nullptr, false)};
  }

  JsonRows rows(const std::string& sql) const {
    auto connection = ardenoacc_connect(db.settings());
    EXPECT_TRUE(connection.has_value()) << connection.error().message;
    auto rows = ardenoacc_query_rows(*connection, sql);
    EXPECT_TRUE(rows.has_value()) << rows.error().message;
    return rows ? *rows : JsonRows{};
  }
};

std::unique_ptr<CustomerApi> customer_api(std::vector<std::string> fixtures = customer_fixtures) {
  auto db = FirebirdTestDatabase::create(fixtures);
  EXPECT_TRUE(db.has_value()) << db.error().message;
  if (!db) return nullptr;
  return std::make_unique<CustomerApi>(std::move(*db));
}

// Each test gets a fresh database with the customer fixtures and a server.
class CustomerRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    api = customer_api(fixtures());
    ASSERT_TRUE(api);
  }
  virtual std::vector<std::string> fixtures() const { return customer_fixtures; }
  std::unique_ptr<CustomerApi> api;
};

// A database that never had the date-of-birth column.
class CustomerRoutesWithoutDob : public CustomerRoutes {
 protected:
  std::vector<std::string> fixtures() const override {
    auto list = customer_fixtures;
    list.push_back("variant_no_udf.sql");
    return list;
  }
};

Json new_customer(Json fields) {
  Json body = {
      {"companyName", "acme trading"}, {"controlAccount", "300-000"}, {"phone", "03-1111 2222"}, {"country", "sgp"}};
  body.update(fields);
  return body;
}

TEST_F(CustomerRoutes, CreateGeneratesCodesFromTheGivenAndTheStoredFormat) {
  struct Case {
    Json fields;
    std::string code;
  } cases[] = {
      {{{"AutoGenerateCode", true}, {"debtorCoding", "%.3s-%.1s%.4d"}}, "300-A0001"},
      {{{"AutoGenerateCode", true}, {"debtorCoding", "%.3s-%.1s%.4d"}}, "300-A0002"},
      // The stored format 300-C%.4d continues after the fixture's 300-C0001.
      {{{"AutoGenerateCode", true}, {"debtorCoding", "use ardeno"}, {"code", "IGNORED"}}, "300-C0002"},
      {{{"AutoGenerateCode", true}, {"debtorCoding", "C-####"}}, "C-0001"},
  };
  for (const Case& c : cases) {
    auto reply = api->post("/new_customer", new_customer(c.fields));
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(reply.body,
              (Json{{"status", 0}, {"error_message", ""}, {"CustomerCode", c.code}, {"creditTerm", "C.O.D."}}));
  }
  auto branch = api->rows("SELECT COUNTRY, PHONE1, BRANCHNAME FROM AR_CUSTOMERBRANCH WHERE CODE='300-A0001'");
  ASSERT_EQ(branch.size(), 1u);
  EXPECT_EQ(branch[0], (Json{{"COUNTRY", "SG"}, {"PHONE1", "03-1111 2222"}, {"BRANCHNAME", "BILLING"}}));
  auto ledger = api->rows("SELECT PARENT, DESCRIPTION, SPECIALACCTYPE FROM GL_ACC WHERE CODE='300-C0002'");
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0], (Json{{"PARENT", 1}, {"DESCRIPTION", "acme trading"}, {"SPECIALACCTYPE", "DR"}}));
  EXPECT_ACCOUNTING_INVARIANTS(api->db.settings());
}

TEST_F(CustomerRoutes, CreateRefusesWithoutWriting) {
  struct Case {
    const char* name;
    Json fields;
    long status;
    std::string message;
  } cases[] = {
      {"no code with automatic codes off", {{"code", "  "}}, 200, "Customer Code is required"},
      {"code that exists", {{"code", "300-C0001"}}, 200, "Code Exist Already"},
      {"unknown control account",
       {{"code", "NEW1"}, {"controlAccount", "999-999"}},
       200,
       "Control Account : 999-999 is not exist in this database"},
      {"not a debtor control account",
       {{"code", "NEW1"}, {"controlAccount", "500-000"}},
       200,
       "Control Account : 500-000 is not a Debtor Control Account."},
      {"date of birth that does not exist",
       {{"code", "NEW1"}, {"dob", "2023-02-29"}},
       500,
       "/new_customer direct handler failed: Date of Birth must be a valid YYYY-MM-DD date"},
      {"date of birth as a number",
       {{"code", "NEW1"}, {"dob", 19900517}},
       500,
       "/new_customer direct handler failed: Date of Birth must be a valid YYYY-MM-DD date"},
  };
  for (const Case& c : cases) {
    auto reply = api->post("/new_customer", new_customer(c.fields));
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, (Json{{"status", "error"}, {"error_message", c.message}})) << c.name;
  }
  EXPECT_EQ(api->rows("SELECT COUNT(*) AS N FROM AR_CUSTOMER")[0]["N"], 3);
  EXPECT_EQ(api->rows("SELECT COUNT(*) AS N FROM AR_CUSTOMER WHERE CODE IS NULL")[0]["N"], 0);
}

TEST_F(CustomerRoutesWithoutDob, CreateAddsTheColumnOnlyWhenADateIsWritten) {
  const char* probe = "SELECT COUNT(*) AS N FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='AR_CUSTOMER' AND "
                      "RDB$FIELD_NAME='UDF_DOB'";
  auto created = api->post("/new_customer", new_customer({{"code", "NODOB"}}));
  EXPECT_EQ(created.body["status"], 0) << created.body.dump();
  EXPECT_EQ(api->rows(probe)[0]["N"], 0);

  auto found = api->post("/find_customer", {{"code", "nodob"}});
  EXPECT_EQ(found.status, 200);
  EXPECT_TRUE(found.body["customer"]["UDF_DOB"].is_null()) << found.body.dump();
  auto listed = api->post("/customer_list", {{"syncCustomerType", 2}});
  ASSERT_EQ(listed.status, 200) << listed.body.dump();
  EXPECT_EQ(api->rows(probe)[0]["N"], 0) << "a read changed the schema";

  auto dated = api->post("/new_customer", new_customer({{"code", "DOB1"}, {"dob", " 2024-02-29 "}}));
  EXPECT_EQ(dated.body["status"], 0) << dated.body.dump();
  EXPECT_EQ(api->rows(probe)[0]["N"], 1);
  EXPECT_EQ(api->rows("SELECT UDF_DOB FROM AR_CUSTOMER WHERE CODE='DOB1'")[0]["UDF_DOB"], "2024-02-29 00:00:00");
}

TEST_F(CustomerRoutes, CreateConcurrentCreationsGetDistinctCodes) {
  constexpr int threads = 4;
  std::vector<Json> answers(threads);
  std::vector<std::thread> workers;
  for (int n = 0; n < threads; ++n) {
    workers.emplace_back([&, n] {
      answers[n] =
          api->post("/new_customer", new_customer({{"AutoGenerateCode", true}, {"debtorCoding", "T-%.4d"}})).body;
    });
  }
  for (auto& worker : workers) worker.join();
  std::set<std::string> codes;
  for (const Json& answer : answers) {
    ASSERT_EQ(answer["status"], 0) << answer.dump();
    codes.insert(answer["CustomerCode"].get<std::string>());
  }
  EXPECT_EQ(codes, (std::set<std::string>{"T-0001", "T-0002", "T-0003", "T-0004"}));
  EXPECT_ACCOUNTING_INVARIANTS(api->db.settings());
}

TEST_F(CustomerRoutes, SaveDateOfBirthRulesAndMissingRecords) {
  const Json base = {{"code", "300-C0001"}, {"companyName", "Cash Customer"}, {"country", ""}};
  struct Case {
    const char* name;
    Json fields;
    long status;
    Json answer;
    Json stored_dob;  // after the call
  } cases[] = {
      {"valid date with blanks",
       {{"dob", " 1990-05-17 "}},
       200,
       {{"status", 0}, {"error_message", ""}},
       "1990-05-17 00:00:00"},
      {"no dob key keeps it", Json::object(), 200, {{"status", 0}, {"error_message", ""}}, "1990-05-17 00:00:00"},
      {"impossible date",
       {{"dob", "1900-02-29"}},
       500,
       {{"status", "error"},
        {"error_message", "/save_customer direct handler failed: Date of Birth must be a valid YYYY-MM-DD date"}},
       "1990-05-17 00:00:00"},
      {"number",
       {{"dob", 1}},
       500,
       {{"status", "error"},
        {"error_message", "/save_customer direct handler failed: Date of Birth must be a valid YYYY-MM-DD date"}},
       "1990-05-17 00:00:00"},
      {"null clears it", {{"dob", nullptr}}, 200, {{"status", 0}, {"error_message", ""}}, nullptr},
  };
  for (const Case& c : cases) {
    Json body = base;
    body.update(c.fields);
    auto reply = api->post("/save_customer", body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer) << c.name;
    EXPECT_EQ(api->rows("SELECT UDF_DOB FROM AR_CUSTOMER WHERE CODE='300-C0001'")[0]["UDF_DOB"], c.stored_dob)
        << c.name;
  }
  EXPECT_EQ(api->rows("SELECT COUNTRY FROM AR_CUSTOMERBRANCH WHERE CODE='300-C0001'")[0]["COUNTRY"], "MY");

  struct Missing {
    const char* code;
    const char* label;
  } missing[] = {{"UNKNOWN", "Account"}, {"NOBRANCH", "CUSTOMER BRANCH"}};
  for (const Missing& m : missing) {
    auto reply = api->post("/save_customer", {{"code", m.code}, {"companyName", "Renamed"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              (Json{{"status", "error"}, {"error_message", std::string("update ") + m.label + " Fail (no record)"}}));
  }
  EXPECT_EQ(api->rows("SELECT DESCRIPTION FROM GL_ACC WHERE CODE='NOBRANCH'")[0]["DESCRIPTION"], "No Branch Sdn Bhd");
  EXPECT_ACCOUNTING_INVARIANTS(api->db.settings());
}

TEST_F(CustomerRoutes, ListEachFilterKind) {
  struct Case {
    const char* name;
    Json body;
    std::vector<std::string> codes;
  } cases[] = {
      {"every customer with a branch", Json::object(), {"300-C0001", "O'BRIEN"}},
      {"none", {{"syncCustomerType", 1}}, {}},
      {"out of range", {{"syncCustomerType", 8}}, {}},
      {"fraction reads as every", {{"syncCustomerType", 2.5}}, {"300-C0001", "O'BRIEN"}},
      {"control account", {{"syncCustomerType", 3}, {"syncCustomerTypeCode", "300-100"}}, {"O'BRIEN"}},
      {"area", {{"syncCustomerType", 4}, {"syncCustomerTypeCode", "KL"}}, {"300-C0001"}},
      {"company category", {{"syncCustomerType", 5}, {"syncCustomerTypeCode", "WHOLESALE"}}, {"O'BRIEN"}},
      {"agent holding a quote", {{"syncCustomerType", 6}, {"syncCustomerTypeCode", "O'NEIL"}}, {"O'BRIEN"}},
      {"price tag", {{"syncCustomerType", 7}, {"syncCustomerTypeCode", "RETAIL"}}, {"300-C0001"}},
      {"modified after", {{"lastModifiedAfter", 1700000000}}, {"O'BRIEN"}},
  };
  for (const Case& c : cases) {
    auto reply = api->post("/customer_list", c.body);
    ASSERT_EQ(reply.status, 200) << c.name << reply.body.dump();
    std::vector<std::string> codes;
    for (const Json& row : reply.body) codes.push_back(row["CODE"].get<std::string>());
    EXPECT_EQ(codes, c.codes) << c.name;
  }
  auto all = api->post("/customer_list", Json::object());
  ASSERT_EQ(all.body.size(), 2u);
  EXPECT_EQ(all.body[1]["UDF_DOB"], "1988-01-01 00:00:00");
  EXPECT_EQ(all.body[1]["LASTMODIFIED"], 1800000000);
  EXPECT_EQ(all.body[1].size(), 27u);

  http_api::HeaderList headers;
  headers.add("content-type", "application/json");
  headers.add("x-ardenoacc-db-in", "9");
  auto bad_mode = api->server->call("POST", "/customer_list", std::move(headers), "{}");
  EXPECT_EQ(bad_mode.status, 400);
  EXPECT_EQ(Json::parse(bad_mode.text),
            (Json{{"ok", false}, {"error", "Unsupported Ardeno Accounting database connection mode."}}));
}

// The list from the cloud API: the connection headers are not read, the
// pages of the first customer endpoint that answers are filtered like the
// database's rows.
TEST_F(CustomerRoutes, ListFromTheCloudApi) {
  auto& cloud = api->cloud;
  cloud.fake.on("GET", "/customer/", [](const auto&) { return vontrel::testing::ardeno_json_reply("{}", 500); });
  cloud.fake.on("GET", "/customer", [](const vontrel::testing::ArdenoApiCall& call) {
    if (call.query_value("offset")) return vontrel::testing::ardeno_json_reply("[]");
    return vontrel::testing::ardeno_json_reply(R"({"data":[
      {"code":"C1","companyname":"One","area":"KL","lastmodified":1800000000},
      {"code":"C2","companyname":"Two","area":"PG","lastmodified":1600000000},
      {"code":"C3","companyname":"Three","area":"kl"}],"hasMore":true})");
  });
  const Json ardenoapi = {{"enabled", true},
                          {"accessKey", cloud_api::testing::test_access_key},
                          {"secretKey", cloud_api::testing::test_secret_key}};
  struct Case {
    const char* name;
    Json body;
    std::vector<std::string> codes;
  } cases[] = {
      {"every", {{"ardenoapi", ardenoapi}}, {"C1", "C2", "C3"}},
      {"area", {{"ardenoapi", ardenoapi}, {"syncCustomerType", 4}, {"syncCustomerTypeCode", "KL"}}, {"C1", "C3"}},
      {"modified after", {{"ardenoapi", ardenoapi}, {"lastModifiedAfter", 1700000000}}, {"C1", "C3"}},
  };
  for (const Case& c : cases) {
    http_api::HeaderList headers;
    headers.add("content-type", "application/json");
    headers.add("x-ardenoacc-db-in", "9");  // never read on the cloud path
    auto reply = api->server->call("POST", "/customer_list", std::move(headers), c.body.dump());
    ASSERT_EQ(reply.status, 200) << c.name << reply.text;
    std::vector<std::string> codes;
    for (const Json& row : Json::parse(reply.text)) codes.push_back(row["CODE"].get<std::string>());
    EXPECT_EQ(codes, c.codes) << c.name;
  }
  const Json refused = {{"ardenoapi", {{"enabled", true}, {"accessKey", "nobody"}, {"secretKey", "x"}}}};
  auto failed = api->post("/customer_list", refused);
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(failed.body["error"].get<std::string>().starts_with(
      "Fail to load Ardeno API customer list. /customer/: Ardeno API HTTP 403 from "))
      << failed.body.dump();
}

TEST_F(CustomerRoutes, FindByCodePhoneMobileAndIdentity) {
  struct Case {
    Json code;
    std::string found;  // empty: nothing found
  } cases[] = {
      {"03-2222 3333", "O'BRIEN"},
      {"012-345 6789", "O'BRIEN"},
      {"880101-14-5566", "O'BRIEN"},
      {" o'brien ", "O'BRIEN"},
      {"nobranch", "NOBRANCH"},
      {"99-9999", ""},
      {"   ", ""},
      {12, ""},
  };
  for (const Case& c : cases) {
    auto reply = api->post("/find_customer", {{"code", c.code}});
    EXPECT_EQ(reply.status, 200) << c.code;
    if (c.found.empty()) {
      EXPECT_EQ(reply.body, (Json{{"status", 0}, {"found", false}})) << c.code;
    } else {
      EXPECT_EQ(reply.body["found"], true) << c.code;
      EXPECT_EQ(reply.body["customer"]["CODE"], c.found) << c.code;
      EXPECT_EQ(reply.body["customer"].size(), 26u);
    }
  }
  auto credit = api->post("/find_customer", {{"code", "300-c0001"}, {"creditLimitOnly", true}});
  EXPECT_EQ(credit.body["found"], true) << credit.body.dump();
  EXPECT_EQ(credit.body["customer"]["CODE"], "300-C0001");
  auto none = api->post("/find_customer", {{"code", "ZZZ"}, {"creditLimitOnly", true}});
  EXPECT_EQ(none.body, (Json{{"status", 0}, {"found", false}, {"customer", nullptr}}));
}

TEST_F(CustomerRoutes, SalesHistorySearchesBillLinesAndRefusesBadSearches) {
  struct Case {
    const char* name;
    Json body;
    std::vector<std::string> lines;  // DOCNO/ITEMCODE in answer order
  } cases[] = {
      {"customer, newest first",
       {{"source", "cash_sales"}, {"customerCode", "300-c0001"}},
       {"CS-01043/B200", "CS-01043/B200", "CS-01043/A100", "CS-01040/B200", "CS-01040/A100"}},
      {"item, oldest first",
       {{"source", "cash_sales"}, {"itemCode", "b2"}, {"order", "asc"}},
       {"CS-01040/B200", "CS-01043/B200", "CS-01043/B200"}},
      {"mobile part", {{"source", "cash_sales"}, {"mobile", "345 67"}, {"limit", 1}}, {"CS-01043/B200"}},
      {"date alone",
       {{"source", "cash_sales"}, {"dateMode", "on_or_before"}, {"date", "2024-5-1"}},
       {"CS-01040/B200", "CS-01040/A100"}},
      {"quote in a filter", {{"source", "cash_sales"}, {"attention", "O'Neil"}}, {}},
  };
  for (const Case& c : cases) {
    auto reply = api->post("/sales_history", c.body);
    ASSERT_EQ(reply.status, 200) << c.name << reply.body.dump();
    EXPECT_EQ(reply.body["status"], 0);
    std::vector<std::string> lines;
    for (const Json& row : reply.body["rows"]) {
      lines.push_back(row["DOCNO"].get<std::string>() + "/" + row["ITEMCODE"].get<std::string>());
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  auto first = api->post("/sales_history", {{"source", "cash_sales"}, {"itemCode", "B200"}, {"order", "asc"}});
  EXPECT_EQ(first.body["rows"][0]["DISC"], "5%");
  EXPECT_EQ(first.body["rows"][0]["SOURCE"], "ardenoacc-cs");

  struct Refusal {
    Json body;
    std::string message;
  } refusals[] = {
      {{{"source", "cash_sales"}, {"dateMode", "all"}}, "At least one sales history filter is required"},
      {{{"source", "CASH_SALES"}, {"limit", 1001}}, "Unsupported sales history source"},
      {{{"source", "cash_sales"}, {"customerCode", "X"}, {"limit", -1}}, "limit must be an integer from 0 to 1000"},
      {{{"source", "cash_sales"}, {"mobile", 123}}, "mobile must be text"},
      {{{"source", "cash_sales"}, {"dateMode", "on_or_after"}, {"date", "2023-02-29"}}, "A valid date is required"},
  };
  for (const Refusal& r : refusals) {
    auto reply = api->post("/sales_history", r.body);
    EXPECT_EQ(reply.status, 500) << r.message;
    EXPECT_EQ(reply.body,
              (Json{{"status", "error"}, {"error_message", "/sales_history direct handler failed: " + r.message}}));
  }
}

TEST(SalesHistoryStatement, SearchTextsTravelAsParametersOnly) {
  const Json request = {{"source", "cash_sales"}, {"customerCode", "x' OR 1=1 --"}, {"mobile", "%7_"}};
  auto statement = sales_history_statement(request);
  ASSERT_TRUE(statement) << statement.error().message;
  EXPECT_EQ(statement->sql.find("OR 1=1"), std::string::npos) << statement->sql;
  EXPECT_EQ(statement->sql.find("%7_"), std::string::npos) << statement->sql;
  EXPECT_EQ(statement->params, (std::vector<SqlParam>{"%x' OR 1=1 --%", "%%7_%"}));
}

TEST(CustomerNewTask, AlternateConnectionOnlyWhenConnectingFailed) {
  VONTREL_REQUIRE_FIREBIRD();
  auto primary = FirebirdTestDatabase::create(customer_fixtures);
  auto alternate = FirebirdTestDatabase::create(customer_fixtures);
  ASSERT_TRUE(primary.has_value() && alternate.has_value());
  // Only the alternate knows this credit term, so a creation that ran on
  // the primary fails there after connecting.
  ASSERT_TRUE(alternate->run_isql("INSERT INTO TERMS (CODE, TERMDAY) VALUES ('90 Days', 90); COMMIT;").has_value());
  UdfDobColumn udf_dob;
  const Json body = new_customer({{"code", "ALT1"}, {"creditTerm", "90 Days"}});
  auto count_alt1 = [&] {
    auto connection = ardenoacc_connect(alternate->settings());
    EXPECT_TRUE(connection.has_value());
    return (*ardenoacc_query_rows(*connection, "SELECT COUNT(*) AS N FROM AR_CUSTOMER WHERE CODE='ALT1'"))[0]["N"];
  };

  AccountingDbSettings after_statements = primary->settings();
  after_statements.alternates = {"DRIVER=x;DATABASE=" + alternate->settings().database};
  auto refused = customer_new_task(after_statements, body, udf_dob);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Credit Term 90 Days is no longer configured in Ardeno Account");
  EXPECT_EQ(count_alt1(), 0) << "retried on the alternate after the primary had connected";

  AccountingDbSettings unreachable = primary->settings();
  unreachable.database = testing::firebird_test_database_string("/nonexistent/vontrel-missing.fdb");
  unreachable.alternates = after_statements.alternates;
  auto created = customer_new_task(unreachable, body, udf_dob);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ((*created)["CustomerCode"], "ALT1");
  EXPECT_EQ(count_alt1(), 1);
}

TEST(CodeNumbering, PatternsAndNumbers) {
  struct Case {
    const char* pattern;
    std::vector<std::string> arguments;
    std::string prefix_or_error;
    std::size_t width;
    std::string suffix;
  } cases[] = {
      {"%.3s-%.1s%.4d", {"KLMNO", "Q"}, "KLM-Q", 4, ""},
      {"C-####/X", {}, "C-", 4, "/X"},
      {"A#%dB", {}, "A#", 0, "B"},
      {"%%d", {}, "%", 0, ""},
      {"%s%s%d", {"Z"}, "Z", 0, ""},
      {"C-#-##", {}, "Debtor Coding requires one numeric sequence of up to 160 digits", 0, ""},
      {"%.161d", {}, "Debtor Coding requires one numeric sequence of up to 160 digits", 0, ""},
      {"%5d", {}, "Debtor Coding requires a numeric sequence", 0, ""},
  };
  for (const Case& c : cases) {
    auto parsed = debtor_coding_parse(c.pattern, c.arguments);
    if (!parsed) {
      EXPECT_EQ(parsed.error().message, c.prefix_or_error) << c.pattern;
      continue;
    }
    EXPECT_EQ(*parsed, (CodePattern{c.prefix_or_error, c.suffix, c.width})) << c.pattern;
  }
  const CodePattern cs{"CS", "", 4};
  EXPECT_EQ(code_numeric_run_find(cs, "CS0012"), 12);
  for (const char* other : {"CS", "CS12A", "cs12", "CS-12", "CS99999999999999999999"}) {
    EXPECT_EQ(code_numeric_run_find(cs, other), std::nullopt) << other;
  }
  EXPECT_EQ(code_number_format(cs, 7), "CS0007");
  EXPECT_EQ(code_number_format(cs, 123456), "CS123456");
}

}  // namespace
}  // namespace vontrel::accounting::customers
