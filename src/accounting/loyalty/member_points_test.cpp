// Point adjustments under the connection fallback: the alternate connection
// strings serve only when connecting failed, so an adjustment that reached
// a database is never written a second time elsewhere.
#include "accounting/loyalty/member_points.hpp"

#include "accounting/loyalty/test_support.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using test::FirebirdTestDatabase;
using test::LoyaltyDatabase;

// The loyalty database, and beside it one without the loyalty members.
class AdjustmentFallback : public LoyaltyDatabase {
 protected:
  void SetUp() override {
    LoyaltyDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto created = FirebirdTestDatabase::create({"schema.sql", "generators.sql", "posting.sql"});
    ASSERT_TRUE(created) << created.error().message;
    members_unknown.emplace(std::move(*created));
  }
  void TearDown() override {
    LoyaltyDatabase::TearDown();
    if (members_unknown) EXPECT_ACCOUNTING_INVARIANTS(members_unknown->settings());
  }

  PointAdjustment adjustment() const {
    PointAdjustment adjustment;
    adjustment.code = "M001";
    adjustment.date = "2024-06-01";
    adjustment.points = 7;
    adjustment.description = "Goodwill";
    return adjustment;
  }
  Json adjustments_in_loyalty_db() { return scalar("SELECT COUNT(*) FROM SL_PT WHERE FROMDOCTYPE='AP'"); }

  std::optional<FirebirdTestDatabase> members_unknown;
};

TEST_F(AdjustmentFallback, AFailureAfterConnectingIsNotRetriedElsewhere) {
  // The first database refuses after its statements ran; the alternate
  // would accept the same adjustment.
  AccountingDbSettings settings = members_unknown->settings();
  settings.alternates = {
      fmt::format("PWD={};DRIVER={{Firebird ODBC Driver}};database={}", settings.password, db->settings().database)};
  auto saved = point_adjustment_save(settings, adjustment());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Customer no longer exists in Ardeno Account");
  EXPECT_EQ(adjustments_in_loyalty_db(), 0);
}

TEST_F(AdjustmentFallback, AFailedConnectMovesToTheAlternateAndWritesOnce) {
  AccountingDbSettings settings = db->settings();
  settings.database = testing::firebird_test_database_string("/nonexistent/vontrel/ACC-0000.FDB");
  settings.alternates = {
      fmt::format("PWD={};DRIVER={{Firebird ODBC Driver}};database={}", settings.password, db->settings().database)};
  auto saved = point_adjustment_save(settings, adjustment());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)["docno"], "AP0000000062");
  EXPECT_EQ(adjustments_in_loyalty_db(), 1);

  // Every attempt failing to connect: the texts joined, the password masked.
  settings.alternates = {fmt::format("PWD={};database={}", settings.password,
                                     testing::firebird_test_database_string("/nonexistent/other.FDB"))};
  auto failed = point_adjustment_save(settings, adjustment());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find(" | "), std::string::npos) << failed.error().message;
  EXPECT_EQ(failed.error().message.find(settings.password), std::string::npos) << failed.error().message;
  EXPECT_EQ(adjustments_in_loyalty_db(), 1);
}

TEST(PointAdjustmentNumber, TenDigitsOrMore) {
  EXPECT_EQ(point_adjustment_number(42), "AP0000000042");
  EXPECT_EQ(point_adjustment_number(12345678901), "AP12345678901");
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
