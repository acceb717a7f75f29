// The agent's posting leases and the desktop's duplicate bill repair on one
// counter database file: a bill the center is posting keeps its number until
// the apply releases the lease.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "localdb/bill_duplicate_repair.hpp"
#include "localdb/test_connection.hpp"
#include "roraru_agent/posting_test_support.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// A later bill saved under C1-0001 with a trailing space: the repair counts
// it as a duplicate of bill 1, while the center's exact lookup finds bill 1
// alone.
const char* duplicate_bill_sql =
    "INSERT INTO numbering (typeno, nextno) VALUES ('CS202405', 9);"
    "INSERT INTO sl_cs (dockey, docno, docdate, docamt, cancelled, usc_closeCb_hd_Id, usc_closed, usc_posted) VALUES "
    "(4, 'C1-0001 ', '2024-05-04', 3, 0, 0, 1, 0);";

records::BillSequence cash_sales() { return {"CS202405", "C1-", "", 4}; }
records::RepairAuthorizer supervisor() { return {"ANN", "Ann", "SUP", "Supervisor", true}; }

// dockey|status of each previewed bill.
std::vector<std::string> preview_text(const std::vector<records::RepairRow>& rows) {
  std::vector<std::string> text;
  for (const auto& row : rows) text.push_back(std::to_string(row.dockey) + "|" + row.status);
  return text;
}

TEST(PostingWithDesktop, DuplicateRepairWaitsForTheApplyToReleaseTheLease) {
  PostingCounter counter;
  counter.home.sql(duplicate_bill_sql);
  auto desktop = localdb::open_test_connection(counter.home.counter_db().string());
  ASSERT_TRUE(desktop.has_value()) << desktop.error().message;
  constexpr std::int64_t now = 1'800'000'000;
  auto preview = [&](std::int64_t at) {
    auto found = localdb::duplicate_bills_find(*desktop, cash_sales(), at);
    EXPECT_TRUE(found.has_value()) << found.error().message;
    return found ? found->rows : std::vector<records::RepairRow>{};
  };
  auto repair = [&](const std::vector<records::RepairRow>& rows, std::int64_t at) {
    auto count = localdb::duplicate_bills_repair(*desktop, cash_sales(), rows, supervisor(), at,
                                                 "2024-05-05T09:00:00+08:00");
    return count ? std::to_string(*count) : count.error().message;
  };

  const auto before_lease = preview(now);
  ASSERT_EQ(preview_text(before_lease), (std::vector<std::string>{"1|Keep original bill", "4|Ready to fix"}));

  const std::string fingerprint = counter.post_snapshot(now + 1);
  ASSERT_FALSE(fingerprint.empty());
  // A preview made before the lease is stale now.
  EXPECT_EQ(repair(before_lease, now + 2), localdb::preview_stale_text);

  const auto while_leased = preview(now + 3);
  EXPECT_EQ(preview_text(while_leased),
            (std::vector<std::string>{"1|Keep original bill", "4|Bill posting is in progress."}));
  EXPECT_EQ(repair(while_leased, now + 4), "0");
  EXPECT_EQ(sqlite_value(counter.home, "SELECT docno FROM sl_cs WHERE dockey = 4"), "C1-0001 ");

  Json values = Json::object();
  values["p_amount"] = 12.5;
  auto applied = counter.run(request_id_of('b'), apply_command(fingerprint, one_change("sl_cs", 1, values)), now + 5);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;

  const auto released = preview(now + 6);
  ASSERT_EQ(preview_text(released), (std::vector<std::string>{"1|Keep original bill", "4|Ready to fix"}));
  EXPECT_EQ(repair(released, now + 7), "1");
  EXPECT_EQ(sqlite_value(counter.home, "SELECT docno FROM sl_cs WHERE dockey = 1"), "C1-0001");
  EXPECT_NE(sqlite_value(counter.home, "SELECT docno FROM sl_cs WHERE dockey = 4"), "C1-0001 ");
}

}  // namespace
}  // namespace vontrel::roraru_agent
