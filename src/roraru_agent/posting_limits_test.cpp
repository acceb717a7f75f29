// The bounds of one posting snapshot: rows per statement and the size of
// the compact text, each at the limit and one past it.
#include "localdb/test_connection.hpp"
#include "roraru_agent/posting_snapshot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "roraru_agent/posting_rows.hpp"
#include "roraru_agent/posting_test_support.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// Bill C1-0003 stands outside any session: its snapshot holds its own lines.
const char* lone_bill_selection = R"({"kind":"bill","key":"C1-0003"})";

// The recursive query counts from 1 to `count`, so a count of 3 gives dockeys 1001 to 1003 and
// J1-00001 to J1-00003. Its seed row stands whatever the bound, so a count of 0 would still insert
// one bill.
std::string bills_of_june_first(std::size_t count) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO sl_cs (dockey, docno, docdate, docamt, cancelled, usc_closeCb_hd_Id, usc_closed, usc_posted) "
         "SELECT 1000 + i, printf('J1-%05d', i), '2024-06-01', 1, 0, 0, 1, 0 FROM n";
}

TEST(PostingLimits, TenThousandRowsPassAndOneMoreFails) {
  struct Case {
    std::size_t bills;
    const char* error;  // "" when the list is answered
  };
  const Case cases[] = {{10'000, ""}, {10'001, "Posting data exceeds the row limit; use a smaller range"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bills);
    // Both cases insert from dockey 1001 up, so each needs a counter of its own; on a shared one
    // the first case's bills would get in the way of the second's.
    PostingCounter counter;
    // Method "1" lists one row per bill; under "2" the list would read the sessions in cb_hd and
    // the inserted bills would not be its rows.
    counter.home.set("g_postingMethod", "1");
    counter.home.sql(bills_of_june_first(c.bills));
    auto listed = counter.run(
        request_id_of('e'),
        roraru_json(R"({"edition":"RETAIL","operation":"list","dateFrom":"2024-06-01","dateTo":"2024-06-01"})"), 1000);
    if (*c.error == '\0') {
      ASSERT_TRUE(listed.has_value()) << listed.error().message;
      EXPECT_EQ((*listed)["rows"].size(), c.bills);
    } else {
      ASSERT_FALSE(listed.has_value());
      EXPECT_EQ(listed.error().message, c.error);
    }
  }
}

TEST(PostingLimits, ASnapshotPastTheRowLimitLeasesNothing) {
  PostingCounter counter;
  counter.home.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
                   "INSERT INTO sl_csdtl (dockey, itemcode, sqty) SELECT 3, 'A', 1 FROM n");
  // An earlier request made the posting tables.
  counter.post_snapshot(900);
  // Taken once the posting tables exist, so that creating them cannot show up as a difference in
  // the comparison below.
  const std::string before = counter_dump(counter.home);
  auto snapshot = counter.run(request_id_of('d'), post_snapshot_command(lone_bill_selection), 1000);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().message, "Posting data exceeds the row limit; use a smaller range");
  EXPECT_EQ(counter_dump(counter.home), before);
}

TEST(PostingLimits, TheSnapshotTextMayReachTheTransferLimitExactly) {
  PostingCounter counter;
  counter.home.sql("INSERT INTO sl_csdtl (dockey, itemcode, sqty, description) VALUES (3, 'A', 1, 'x')");
  auto db = localdb::open_test_connection(counter.home.counter_db().string());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  const Json selection = roraru_json(lone_bill_selection);
  // The text grows byte for byte with the plain ASCII description.
  auto size_with = [&](std::size_t description_bytes) -> Result<std::size_t> {
    // Each call rewrites the one line's description and builds the snapshot afresh, straight on
    // this connection, so the length is that of the snapshot alone without a reply around it.
    auto set =
        db->exec("UPDATE sl_csdtl SET description = '" + std::string(description_bytes, 'x') + "' WHERE dockey = 3");
    EXPECT_TRUE(set.has_value());
    auto snapshot = build_posting_snapshot(*db, selection);
    if (!snapshot) return std::unexpected(snapshot.error());
    return compact_json_text(*snapshot).size();
  };
  auto small = size_with(1'000);
  ASSERT_TRUE(small.has_value()) << small.error().message;
  // If 1,000 description bytes gave a text of 5,000, the rest would take 4,000 and the result
  // would be 1,000 + 2,700,000 - 5,000 = 2,696,000. Adding before subtracting keeps the unsigned
  // arithmetic from wrapping.
  const std::size_t at_limit = 1'000 + posting_transfer_limit - *small;

  auto exact = size_with(at_limit);
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  // The number is written out instead of naming posting_transfer_limit, so changing the constant
  // fails here.
  EXPECT_EQ(*exact, 2'700'000u);

  auto over = size_with(at_limit + 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "Posting snapshot exceeds the transfer limit");
}

}  // namespace
}  // namespace vontrel::roraru_agent
