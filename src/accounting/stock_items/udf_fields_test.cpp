/*
 * Checks the column ensure at two levels: through its route, where each call probes the database
 * again, and through UdfFieldsOnce, which remembers a good result. The fixture starts without the
 * seven columns, so a test first creates the odd types it needs and then reads the actions in the
 * report. Dropping a column between two calls is how the tests tell a real run from a remembered
 * one.
 */
#include "accounting/stock_items/udf_fields.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/stock_items/test_support.hpp"

namespace vontrel::accounting::stock_items {
namespace {

// Same order as the column table in the code under test. The tests compare the dumped text, so a
// reordering there shows up here.
const char* all_seven =
    R"(["ST_ITEM.UDF_IS_SCALE_ITEM","ST_ITEM.UDF_PRICE_REVERT_QTY","ST_ITEM.UDF_EXPIRETYPE",)"
    R"("ST_ITEM.UDF_EXPIRETYPEVALUE","ST_ITEM.UDF_POINT","ST_ITEM.UDF_TEMPLATETYPE","AR_CUSTOMER.UDF_DOB"])";

std::vector<std::string> actions_of(const Json& report) {
  std::vector<std::string> actions;
  for (const Json& field : report.at("fields")) actions.push_back(field.at("action").get<std::string>());
  return actions;
}

class UdfFieldsApi : public test::StockItemsApi {
 protected:
  // The variant script comes last, after the scripts that build the tables. On the database it
  // leaves, the ensure has all seven columns to add.
  std::vector<std::string> fixtures() const override {
    auto list = test::stock_items_fixture;
    list.push_back("variant_no_udf.sql");
    return list;
  }
};

TEST_F(UdfFieldsApi, AddsAllSevenThenReportsThemPresent) {
  auto first = post("/ensure_udf_fields");
  ASSERT_EQ(first.status, 200) << first.text;
  const Json added = reply_json(first);
  EXPECT_EQ(added.at("ok"), true);
  EXPECT_EQ(added.at("added").dump(), all_seven);
  EXPECT_EQ(added.at("updated").dump(), "[]");
  EXPECT_EQ(actions_of(added), std::vector<std::string>(7, "added"));
  // Compared as a whole to show that an entry without a failure carries no "error" key.
  EXPECT_EQ(added.at("fields").at(6).dump(), R"({"table":"AR_CUSTOMER","column":"UDF_DOB","action":"added"})");

  auto second = post("/ensure_udf_fields");
  ASSERT_EQ(second.status, 200) << second.text;
  const Json present = reply_json(second);
  EXPECT_EQ(present.at("added").dump(), "[]");
  EXPECT_EQ(actions_of(present), std::vector<std::string>(7, "exists"));

  // Every call reports afresh: a column dropped since is added again.
  isql("ALTER TABLE ST_ITEM DROP UDF_POINT; COMMIT;");
  const Json again = reply_json(post("/ensure_udf_fields"));
  EXPECT_EQ(again.at("added").dump(), R"(["ST_ITEM.UDF_POINT"])");
}

TEST_F(UdfFieldsApi, TypesThatDoNotFitAreAlteredOrReportedFailed) {
  // One case per column: NUMERIC cannot become a flag and fails, SMALLINT and BIGINT fit as they
  // are, VARCHAR(10) is widened to 20, and TIMESTAMP is accepted for a date. UDF_EXPIRETYPEVALUE
  // and UDF_POINT are left out, so they are added.
  isql("ALTER TABLE ST_ITEM ADD UDF_IS_SCALE_ITEM NUMERIC(9,2), ADD UDF_PRICE_REVERT_QTY SMALLINT, "
       "ADD UDF_EXPIRETYPE VARCHAR(10), ADD UDF_TEMPLATETYPE BIGINT; "
       "ALTER TABLE AR_CUSTOMER ADD UDF_DOB TIMESTAMP; COMMIT;");
  auto reply = post("/ensure_udf_fields");
  // A report that is not ok is sent with status 500, but the body is still the full report. The
  // two added columns and the widened one stay in place although the first column failed.
  EXPECT_EQ(reply.status, 500) << reply.text;
  const Json report = reply_json(reply);
  EXPECT_EQ(report.at("ok"), false);
  EXPECT_EQ(actions_of(report),
            (std::vector<std::string>{"failed", "exists", "updated", "added", "added", "exists", "exists"}));
  EXPECT_FALSE(report.at("fields").at(0).at("error").get<std::string>().empty());
  EXPECT_EQ(report.at("updated").dump(), R"(["ST_ITEM.UDF_EXPIRETYPE"])");
  EXPECT_EQ(report.at("added").dump(), R"(["ST_ITEM.UDF_EXPIRETYPEVALUE","ST_ITEM.UDF_POINT"])");
}

TEST_F(UdfFieldsApi, RefusedHeadersAndUnreachableDatabases) {
  // An unsupported mode is the caller's mistake and gets 400, unlike the unreachable server below,
  // which gets 500.
  auto bad_mode = server->call("POST", "/ensure_udf_fields", accounting_headers("0"), "");
  EXPECT_EQ(bad_mode.status, 400);
  EXPECT_EQ(bad_mode.text, R"({"ok":false,"error":"Unsupported Ardeno Accounting database connection mode."})");

  // Nothing listens on the closed port, so the connection itself fails. The error must then name
  // the database path, and the detail must not be empty.
  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  auto unreachable = server->call("POST", "/ensure_udf_fields", accounting_headers("2", server_ip), "");
  EXPECT_EQ(unreachable.status, 500);
  const Json failure = reply_json(unreachable);
  EXPECT_TRUE(failure.at("error").get<std::string>().starts_with("Fail to check Ardeno Accounting UDF fields. ["));
  EXPECT_NE(failure.at("error").get<std::string>().find(db->path()), std::string::npos);
  EXPECT_FALSE(failure.at("detail").get<std::string>().empty());

  // A primary that fails and a working alternate: the alternate's report.
  auto report = udf_fields_ensure_with_fallback(closed_primary_with_working_alternate());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->at("ok"), true);
}

TEST_F(UdfFieldsApi, TheImplicitEnsureRunsOncePerDatabase) {
  // A separate object from the one the fixture hands to the routes, so its memory starts empty.
  UdfFieldsOnce once;
  auto first = once.ensure(db->settings());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);
  // Known to be in order: no second run, so nothing is added back.
  isql("ALTER TABLE ST_ITEM DROP UDF_POINT; COMMIT;");
  auto second = once.ensure(db->settings());
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  // Asks the system tables directly. The count of 0 shows that the second call answered true from
  // memory, since a real run would have added the column back.
  EXPECT_EQ(select("SELECT COUNT(*) AS N FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'ST_ITEM' AND "
                   "RDB$FIELD_NAME = 'UDF_POINT'")
                .dump(),
            R"([{"N":0}])");
}

TEST_F(UdfFieldsApi, AFailedReportIsNotRemembered) {
  // The NUMERIC column makes the ensure finish with a report that is not ok. That arrives as a
  // value of false, not as an error, hence the two separate checks.
  isql("ALTER TABLE ST_ITEM ADD UDF_IS_SCALE_ITEM NUMERIC(9,2); COMMIT;");
  UdfFieldsOnce once;
  auto failed = once.ensure(db->settings());
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_FALSE(*failed);
  // With the misfit gone, a new run can add the column properly. A remembered false would make the
  // next call fail here.
  isql("ALTER TABLE ST_ITEM DROP UDF_IS_SCALE_ITEM; COMMIT;");
  auto mended = once.ensure(db->settings());
  ASSERT_TRUE(mended);
  EXPECT_TRUE(*mended);
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
