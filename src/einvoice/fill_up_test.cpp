#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "einvoice/fill_up.hpp"
#include "einvoice/status_test_support.hpp"

namespace vontrel::einvoice {
namespace {

using status_testing::FirebirdTestDatabase;
using status_testing::StatusApi;
using status_testing::with_fixtures;

class FillUp : public ::testing::Test {
 protected:
  void SetUp() override { VONTREL_REQUIRE_FIREBIRD(); }

  std::int64_t count(const StatusApi& api, const std::string& sql) {
    auto rows = api.rows(sql);
    return rows.empty() ? -1 : rows.front().begin()->get<std::int64_t>();
  }
};

TEST_F(FillUp, EachActionChangesWhatItNamesAndCountsIt) {
  const char* sve_line =
      "SELECT TAXEXEMPTIONREASON, EXEMPTED_TAXRATE, EXEMPTED_TAXAMT FROM SL_CSDTL WHERE DTLKEY IN (7011, 7012) "
      "ORDER BY DTLKEY";
  struct Case {
    const char* name;
    Json body;
    std::vector<std::string> counted_before;  // one COUNT per statement the action runs
    std::string check;                        // read after the action
    accounting::JsonRows expected;
  } cases[] = {
      {"fill_bill_country",
       {{"action", "fill_bill_country"}},
       {"SELECT COUNT(*) FROM SL_CS WHERE COUNTRY='' OR COUNTRY IS NULL",
        "SELECT COUNT(*) FROM SL_CN WHERE COUNTRY='' OR COUNTRY IS NULL"},
       "SELECT COUNT(*) AS N FROM SL_CS WHERE COUNTRY='MY'",
       {Json{{"N", 5}}}},
      {"fill_customer_country",
       {{"action", "fill_customer_country"}, {"country", "  my  "}},
       {"SELECT COUNT(*) FROM AR_CUSTOMERBRANCH WHERE COUNTRY IS NULL OR COUNTRY=''"},
       "SELECT COUNTRY FROM AR_CUSTOMERBRANCH WHERE DTLKEY IN (7101, 7102) ORDER BY DTLKEY",
       {Json{{"COUNTRY", "MY"}}, Json{{"COUNTRY", "MY"}}}},
      {"fill_customer_submission",
       {{"action", "fill_customer_submission"}, {"submissionType", "18"}},
       {"SELECT COUNT(*) FROM AR_CUSTOMER"},
       "SELECT DISTINCT SUBMISSIONTYPE FROM AR_CUSTOMER",
       {Json{{"SUBMISSIONTYPE", 18}}}},
      {"fill_customer_submission, 18.0 reads as 0",
       {{"action", "fill_customer_submission"}, {"submissionType", 18.0}},
       {"SELECT COUNT(*) FROM AR_CUSTOMER"},
       "SELECT DISTINCT SUBMISSIONTYPE FROM AR_CUSTOMER",
       {Json{{"SUBMISSIONTYPE", 0}}}},
      {"fill_customer_credit_term",
       {{"action", "fill_customer_credit_term"}, {"creditTerm", "Net 30 Days"}},
       {"SELECT COUNT(*) FROM AR_CUSTOMER"},
       "SELECT DISTINCT CREDITTERM FROM AR_CUSTOMER",
       {Json{{"CREDITTERM", "Net 30 Day"}}}},
      {"fill_customer_credit_limit",
       {{"action", "fill_customer_credit_limit"}, {"creditLimit", "-5"}},
       {"SELECT COUNT(*) FROM AR_CUSTOMER"},
       "SELECT DISTINCT CREDITLIMIT FROM AR_CUSTOMER",
       {Json{{"CREDITLIMIT", 0}}}},
      {"fill_sve_exemption",
       {{"action", "fill_sve_exemption"}, {"taxRate", 150}},
       {"SELECT COUNT(*) FROM SL_CSDTL WHERE TAX='SVE' AND EXEMPTED_TAXRATE IS NULL",
        "SELECT COUNT(*) FROM SL_CSDTL WHERE TAX='SVE' AND EXEMPTED_TAXAMT IS NULL"},
       sve_line,
       {Json{{"TAXEXEMPTIONREASON", std::string(service_tax_exemption_reason)},
             {"EXEMPTED_TAXRATE", "99%"},
             {"EXEMPTED_TAXAMT", 19.8}},
        Json{{"TAXEXEMPTIONREASON", "Earlier reason"}, {"EXEMPTED_TAXRATE", "6%"}, {"EXEMPTED_TAXAMT", 1.8}}}},
      {"ardenoacc_none_to_conso",
       {{"action", "ardenoacc_none_to_conso"}, {"dateFrom", "2024-01-01"}, {"dateTo", "2024-12-31"}},
       {"SELECT COUNT(*) FROM SL_CS WHERE TA_UUID=''", "SELECT COUNT(*) FROM SL_CS WHERE IRBM_LONGID=''",
        "SELECT COUNT(*) FROM SL_CS WHERE IRBM_INTERNALID=''",
        "SELECT COUNT(*) FROM SL_CS WHERE (SUBMISSIONTYPE=0 OR SUBMISSIONTYPE IS NULL) AND (TA_STATUS=0 OR TA_STATUS "
        "IS NULL) AND COALESCE(DOCAMT,0)<10000 AND DOCDATE BETWEEN '2024-01-01' AND '2024-12-31'",
        "SELECT COUNT(*) FROM SL_CN WHERE (SUBMISSIONTYPE=0 OR SUBMISSIONTYPE IS NULL) AND (TA_STATUS=0 OR TA_STATUS "
        "IS NULL)"},
       "SELECT DOCNO FROM SL_CN WHERE SUBMISSIONTYPE=18 ORDER BY DOCNO",
       {Json{{"DOCNO", "BOTH-1"}}, Json{{"DOCNO", "CN-0001"}}}},
      {"ardenoacc_einvoice_to_conso",
       {{"action", "ardenoacc_einvoice_to_conso"}, {"dateFrom", "2024-06-01"}, {"dateTo", "2024-06-30"}},
       {"SELECT COUNT(*) FROM SL_CS WHERE TA_UUID=''", "SELECT COUNT(*) FROM SL_CS WHERE IRBM_LONGID=''",
        "SELECT COUNT(*) FROM SL_CS WHERE IRBM_INTERNALID=''", "SELECT COUNT(*) FROM SL_CS WHERE DOCNO='BOTH-1'"},
       "SELECT DOCNO FROM SL_CS WHERE SUBMISSIONTYPE=18 ORDER BY DOCNO",
       {Json{{"DOCNO", "BOTH-1"}}}},
      {"upgrade_v874",
       {{"action", "upgrade_v874"}},
       {"SELECT COUNT(*) FROM SL_CS WHERE TA_UUID=''", "SELECT COUNT(*) FROM SL_CS WHERE IRBM_LONGID=''",
        "SELECT COUNT(*) FROM SL_CS WHERE IRBM_INTERNALID=''", "SELECT COUNT(*) FROM SL_CS WHERE IDTYPE IS NULL",
        "SELECT COUNT(*) FROM SL_CS WHERE SUBMISSIONTYPE IS NULL", "SELECT COUNT(*) FROM SL_CS WHERE TA_STATUS IS NULL",
        "SELECT COUNT(*) FROM SL_CN WHERE IDTYPE IS NULL", "SELECT COUNT(*) FROM SL_CN WHERE SUBMISSIONTYPE IS NULL",
        "SELECT COUNT(*) FROM SL_CN WHERE TA_STATUS IS NULL", "SELECT COUNT(*) FROM GL_CB WHERE IDTYPE IS NULL",
        "SELECT COUNT(*) FROM GL_CB WHERE SUBMISSIONTYPE IS NULL", "SELECT COUNT(*) FROM GL_CB WHERE TA_STATUS IS NULL",
        "SELECT COUNT(*) FROM AR_PM WHERE LASTMODIFIED IS NULL",
        "SELECT COUNT(*) FROM AR_PM WHERE BANKTRANSFERTYPE IS NULL"},
       "SELECT TA_STATUS, IRBM_STATUS, TA_UUID, IRBM_LONGID FROM SL_CS WHERE DOCNO='CS-EMPTY'",
       {Json{{"TA_STATUS", 0}, {"IRBM_STATUS", nullptr}, {"TA_UUID", nullptr}, {"IRBM_LONGID", nullptr}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = status_testing::status_api(status_testing::einvoice_fixtures);
    ASSERT_TRUE(api);
    std::int64_t total = 0;
    for (const std::string& sql : c.counted_before) total += count(*api, sql);
    EXPECT_GT(total, 0) << "the fixture gives the action something to change";
    auto reply = api->post("/einv_fillup", c.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.dump(), (Json{{"ok", true}, {"action", c.body["action"]}, {"total", total}}).dump());
    EXPECT_EQ(api->rows(c.check), c.expected);
  }
}

TEST_F(FillUp, ChecksRefuseBeforeAnyStatement) {
  auto api = status_testing::status_api(status_testing::einvoice_fixtures);
  ASSERT_TRUE(api);
  struct Case {
    Json body;
    std::string message;
  } cases[] = {
      {{{"action", "fill_customer_country"}, {"country", "  "}}, "Country code is required"},
      {{{"action", "fill_customer_country"}, {"country", "sgp"}},
       "Ardeno Account AR_CUSTOMERBRANCH.COUNTRY: maximum 2 characters, received 3"},
      {{{"action", "fill_customer_submission"}, {"submissionType", 19}}, "Invalid submission type"},
      {{{"action", "fill_customer_submission"}, {"submissionType", -1}}, "Invalid submission type"},
      {{{"action", "fill_customer_credit_term"}}, "Credit term is required"},
      {{{"action", "ardenoacc_none_to_conso"}, {"dateFrom", "2024-1-01"}, {"dateTo", "2024-12-31"}},
       "A valid date range is required"},
      {{{"action", "ardenoacc_einvoice_to_conso"}, {"dateFrom", "2024-01-01"}}, "A valid date range is required"},
      {{{"action", "Fill_Bill_Country"}}, "Unsupported E-Invoice Fill Up action"},
      {{{"action", ""}}, "Unsupported E-Invoice Fill Up action"},
  };
  for (const Case& c : cases) {
    auto reply = api->post("/einv_fillup", c.body);
    EXPECT_EQ(reply.status, 500) << c.body.dump();
    EXPECT_EQ(
        reply.body.dump(),
        (Json{{"status", "error"}, {"error_message", "/einv_fillup direct handler failed: " + c.message}}).dump());
  }
  EXPECT_EQ(count(*api, "SELECT COUNT(*) FROM AR_CUSTOMERBRANCH WHERE COUNTRY IS NULL OR COUNTRY=''"), 2);
  EXPECT_EQ(count(*api, "SELECT COUNT(*) FROM AR_CUSTOMER WHERE SUBMISSIONTYPE IS NULL"), 1);

  http_api::HeaderList no_mode;
  auto refused = api->post("/einv_fillup", {{"action", "fill_bill_country"}}, no_mode);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(
      refused.body.dump(),
      (Json{{"status", "error"}, {"error_message", "Unsupported Ardeno Accounting database connection mode."}}).dump());
}

TEST_F(FillUp, StatusColumnFollowsTheDatabaseVersion) {
  struct Case {
    const char* name;
    std::vector<std::string> fixtures;
    const char* written;
  } cases[] = {
      {"TA_ at 229", with_fixtures({"variant_einvoice_ta_only.sql", "variant_version_229.sql"}), "TA_STATUS"},
      {"IRBM_ at 228", with_fixtures({"variant_no_ta.sql", "variant_version_228.sql"}), "IRBM_STATUS"},
      // Both column sets: the version alone decides.
      {"both at 228", with_fixtures({"variant_version_228.sql"}), "IRBM_STATUS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = status_testing::status_api(c.fixtures);
    ASSERT_TRUE(api);
    auto reply = api->post("/einv_fillup", {{"action", "upgrade_v874"}});
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(count(*api, fmt::format("SELECT COUNT(*) FROM SL_CS WHERE {} IS NULL", c.written)), 0);
    EXPECT_EQ(count(*api, fmt::format("SELECT COUNT(*) FROM GL_CB WHERE {} IS NULL", c.written)), 0);
  }
}

TEST_F(FillUp, AFailingStatementLeavesNothingOfItsAction) {
  auto api = status_testing::status_api(with_fixtures({"variant_einvoice_cn_no_country.sql"}));
  ASSERT_TRUE(api);
  auto reply = api->post("/einv_fillup", {{"action", "fill_bill_country"}});
  EXPECT_EQ(reply.status, 500);
  const std::string message = reply.body["error_message"];
  EXPECT_TRUE(message.starts_with("/einv_fillup direct handler failed: ")) << message;
  EXPECT_NE(message.find("COUNTRY"), std::string::npos) << message;
  EXPECT_EQ(message.find(" | "), std::string::npos) << "one attempt: " << message;
  EXPECT_EQ(count(*api, "SELECT COUNT(*) FROM SL_CS WHERE COUNTRY='' OR COUNTRY IS NULL"), 2);
}

TEST_F(FillUp, AlternatesOnlyWhileConnectingFails) {
  auto db = FirebirdTestDatabase::create(status_testing::einvoice_fixtures);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  auto settings = db->settings_for("127.0.0.1/1:" + db->path());
  settings.alternates = {"database=" + testing::firebird_test_database_string(db->path())};
  auto done = einvoice_fill_up(settings, {{"action", "fill_customer_credit_limit"}, {"creditLimit", 250}});
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(done->dump(), (Json{{"ok", true}, {"action", "fill_customer_credit_limit"}, {"total", 2}}).dump());

  settings = db->settings();
  settings.alternates = {"database=" + testing::firebird_test_database_string(db->path())};
  auto refused = einvoice_fill_up(settings, {{"action", "fill_bill_Country"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Unsupported E-Invoice Fill Up action");
}

}  // namespace
}  // namespace vontrel::einvoice
