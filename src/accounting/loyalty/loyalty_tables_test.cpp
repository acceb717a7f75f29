// SL_PT and VOUCHER_HD set up on the real server: created from nothing,
// completed from a partial SL_PT, refused without a key column.
#include "accounting/loyalty/loyalty_tables.hpp"

#include "accounting/access/column_cache.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/loyalty/test_support.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using test::LoyaltyDatabase;

std::vector<std::string> column_order(Connection& connection, const std::string& table) {
  auto rows = ardenoacc_query_rows(connection,
                                   fmt::format("SELECT TRIM(RDB$FIELD_NAME) AS NAME FROM RDB$RELATION_FIELDS WHERE "
                                               "RDB$RELATION_NAME='{}' ORDER BY RDB$FIELD_POSITION",
                                               table));
  EXPECT_TRUE(rows) << rows.error().message;
  std::vector<std::string> names;
  for (const Json& row : rows.value_or(JsonRows{})) names.push_back(row["NAME"].get<std::string>());
  return names;
}

std::vector<std::string> names_of(std::span<const LoyaltyColumn> columns) {
  std::vector<std::string> names;
  for (const auto& column : columns) names.emplace_back(column.name);
  return names;
}

class LoyaltyTablesFromNothing : public LoyaltyDatabase {
  std::vector<std::string> fixtures() const override {
    return {"schema.sql", "generators.sql", "posting.sql", "variant_no_loyalty.sql"};
  }
};

TEST_F(LoyaltyTablesFromNothing, BothTablesAreCreatedWithTheirKeysAndGenerators) {
  ASSERT_TRUE(voucher_tables_ensure(*connection));
  EXPECT_EQ(column_order(*connection, "SL_PT"), names_of(sl_pt_columns()));
  EXPECT_EQ(column_order(*connection, "VOUCHER_HD"), names_of(voucher_hd_columns()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME IN ('PK_SL_PT', "
                   "'PK_VOUCHER_HD') AND RDB$CONSTRAINT_TYPE='PRIMARY KEY'"),
            2);
  EXPECT_EQ(scalar("SELECT GEN_ID(SL_PT, 0) FROM RDB$DATABASE"), 0);
  EXPECT_EQ(scalar("SELECT GEN_ID(VOUCHER_HD, 0) FROM RDB$DATABASE"), 0);
  // A second run finds everything in place.
  EXPECT_TRUE(voucher_tables_ensure(*connection));
}

class LoyaltyTablesPartial : public LoyaltyDatabase {
  std::vector<std::string> fixtures() const override { return {"schema.sql", "generators.sql", "posting.sql"}; }
};

TEST_F(LoyaltyTablesPartial, APartialSlPtGainsExactlyTheMissingColumnsInOrder) {
  const auto before = column_order(*connection, "SL_PT");
  ASSERT_TRUE(voucher_tables_ensure(*connection));
  const auto after = column_order(*connection, "SL_PT");
  // Existing columns stay where and as they were; the missing ones follow
  // in the order of the list.
  ASSERT_GE(after.size(), before.size());
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size())),
            before);
  std::vector<std::string> missing;
  for (const auto& name : names_of(sl_pt_columns())) {
    if (std::find(before.begin(), before.end(), name) == before.end()) missing.push_back(name);
  }
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()), missing);
  // D_KEY stays an INTEGER; the existing row is untouched.
  EXPECT_EQ(scalar("SELECT F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                   "F.RDB$FIELD_NAME=RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME='SL_PT' AND "
                   "RF.RDB$FIELD_NAME='DOCKEY'"),
            field_type::integer);
  EXPECT_EQ(scalar("SELECT DOCNO FROM SL_PT WHERE DOCKEY=25"), "CS-01043");
  // The generator stood above the table's keys and is left alone.
  EXPECT_EQ(scalar("SELECT GEN_ID(SL_PT, 0) FROM RDB$DATABASE"), 27);
}

TEST_F(LoyaltyTablesPartial, AMissingGeneratorStartsAtTheHighestKey) {
  ASSERT_TRUE(db->run_isql("INSERT INTO SL_PT (DOCKEY, DOCNO, POINTS) VALUES (57, 'X-57', 1);\n"
                           "DROP SEQUENCE SL_PT;\nCOMMIT;\n"));
  ASSERT_TRUE(voucher_tables_ensure(*connection));
  EXPECT_EQ(scalar("SELECT GEN_ID(SL_PT, 1) FROM RDB$DATABASE"), 58);
}

TEST_F(LoyaltyTablesPartial, ATableWithoutItsKeyIsNotTouched) {
  ASSERT_TRUE(db->run_isql("CREATE TABLE VOUCHER_HD (DESCRIPTION VARCHAR(80));\nCOMMIT;\n"));
  ::testing::internal::CaptureStderr();
  auto ensured = voucher_tables_ensure(*connection);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().message, voucher_setup_not_ready);
  EXPECT_EQ(log, "Voucher setup failed: VOUCHER_HD.DOCKEY is missing\n");
  // SL_PT's additions were rolled back with the rest.
  EXPECT_EQ(column_order(*connection, "SL_PT").size(), 10u);
  EXPECT_EQ(column_order(*connection, "VOUCHER_HD"), std::vector<std::string>{"DESCRIPTION"});
}

TEST_F(LoyaltyTablesPartial, ACounterThatFindsTheWorkDoneMeanwhileSucceeds) {
  // The cache read before another counter completed the tables: this
  // counter's ALTER fails, and the second look finds them complete.
  auto stale = ardenoacc_table_columns(*connection, {"SL_PT", "VOUCHER_HD"});
  ASSERT_TRUE(stale);
  Connection other = connect();
  ASSERT_TRUE(voucher_tables_ensure(other));
  EXPECT_FALSE(sl_pt_table_ensure(*connection, *stale));
  EXPECT_TRUE(voucher_tables_ensure(*connection));
}

TEST(SlPtVoucherColumns, AllThreeColumnsAreNeeded) {
  const std::set<std::string> without_value{"USEDBYDOCNO", "USEDBYDOCTYPE"};
  const std::set<std::string> all{"USEDBYDOCNO", "USEDBYDOCTYPE", "VOUCHERVALUE", "POINTS"};
  const std::set<std::string> none;
  EXPECT_FALSE(sl_pt_has_voucher_columns(nullptr));
  EXPECT_FALSE(sl_pt_has_voucher_columns(&none));
  EXPECT_FALSE(sl_pt_has_voucher_columns(&without_value));
  EXPECT_TRUE(sl_pt_has_voucher_columns(&all));
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
