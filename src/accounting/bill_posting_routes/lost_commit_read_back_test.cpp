// A re-post or void whose commit the accountant undid by ending the
// posting's attachment just before it: the earlier posting of the bill reads
// back as whole as the new one would, so only the header the attempt wrote,
// by its key (and for a void, cancelled; for a refresh in place, the
// columns it refreshed), proves the commit took effect. The answer says
// nothing was posted, the earlier posting stays live, and the same request
// sent again posts.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using bill_posting::TakeBackPoint;
using test::as_repost;
using test::as_void;
using test::bill_line;
using test::cash_sale;

class LostCommitReadBack : public test::LayoutPostingApi {
 protected:
  // The user attachments on the server but the test's own: the held
  // posting's. Looked at from a connection of its own in a transaction of
  // its own, since the monitoring tables hold still for a transaction.
  std::string other_attachments() {
    Connection monitor = connect();
    auto look = Transaction::begin(monitor, test::fresh_read_committed(true));
    if (!look) return "";
    std::string ids = bill_posting::test::dump_rows(
        monitor, fmt::format("SELECT LIST(MON$ATTACHMENT_ID) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID NOT IN ({}, "
                             "CURRENT_CONNECTION) AND MON$SYSTEM_FLAG=0",
                             test::attachment_id(*connection)));
    (void)look->rollback(false);
    if (!ids.empty() && ids.back() == '\n') ids.pop_back();
    return ids;
  }
  // `body` posted with the posting's attachment ended as it is about to
  // commit.
  std::pair<int, Json> posted_with_the_commit_lost(const std::string& number, const Json& body) {
    test::TakeBackHold hold(TakeBackPoint::before_commit, number);
    auto posting = std::async(std::launch::async, [this, &body] { return post("/post_bill", body); });
    if (!hold.reached_before(posting)) {
      ADD_FAILURE() << "the posting answered before its commit: " << posting.get().second.dump();
      return {};
    }
    const std::string posting_attachment = other_attachments();
    EXPECT_FALSE(posting_attachment.empty());
    EXPECT_TRUE(db->run_isql(
        fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID IN ({});\nCOMMIT;", posting_attachment)));
    hold.release();
    return posting.get();
  }
};

TEST_P(LostCommitReadBack, AnEarlierPostingReadBackIsNotTakenForTheAttemptsCommit) {
  struct Case {
    const char* name;
    bool is_void;
  };
  const Case cases[] = {{"re-post with as many lines", false}, {"void", true}};
  int bill = 9410;
  for (const Case& kind : cases) {
    const std::string number = fmt::format("LC-{}", ++bill);
    SCOPED_TRACE(kind.name);
    expect_posted(post("/post_bill", cash_sale(number)));
    const std::string earlier = bill_posting::test::whole_dump(*connection);
    const std::string earlier_key = value(fmt::format("SELECT DOCKEY FROM SL_CS WHERE DOCNO='{}'", number));
    // The re-post's one line is priced otherwise, to the same total: a bill
    // whose total differs from the books' is refused as another under the
    // number.
    const Json again = kind.is_void ? as_void(cash_sale(number))
                                    : as_repost(cash_sale(number, Json::array({bill_line("A100", 1, 31.35)})));

    const std::pair<int, Json> answer = posted_with_the_commit_lost(number, again);
    EXPECT_NE(answer.second.value("status", ""), "Posted") << answer.second.dump();
    EXPECT_NE(answer.second.dump().find("nothing was posted"), std::string::npos) << answer.second.dump();
    // The books hold exactly the earlier posting, live and uncancelled.
    EXPECT_EQ(bill_posting::test::whole_dump(*connection), earlier);
    EXPECT_EQ(rows(fmt::format("SELECT DOCKEY, CANCELLED FROM SL_CS WHERE DOCNO='{}'", number)),
              earlier_key + "|false\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());

    expect_posted(post("/post_bill", again));
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{}' AND CANCELLED=TRUE", number)),
              kind.is_void ? "1\n" : "0\n");
    if (!kind.is_void) {
      EXPECT_EQ(rows(fmt::format(
                    "SELECT COUNT(*) FROM SL_CSDTL WHERE QTY=1 AND DOCKEY=(SELECT DOCKEY FROM SL_CS WHERE DOCNO='{}')",
                    number)),
                "1\n");
    }
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// A plain post of a bill posted before refreshes its header in place (its
// third reference, the customer block): the header keeps its key, so only
// the refreshed columns tell whether the lost commit took effect. Not
// posted, the books as before; sent again, it posts the refresh.
TEST_P(LostCommitReadBack, ARefreshInPlaceIsPostedOnlyWhenItsColumnsReadBack) {
  const std::string number = "LC-9421";
  expect_posted(post("/post_bill", cash_sale(number)));
  const std::string earlier = bill_posting::test::whole_dump(*connection);
  Json refreshed = cash_sale(number);
  refreshed["sl_cs"]["docref3"] = "ORDER-77";
  refreshed["sl_cs"]["companyname"] = "Kedai Refresh";

  const std::pair<int, Json> answer = posted_with_the_commit_lost(number, refreshed);
  EXPECT_NE(answer.second.value("status", ""), "Posted") << answer.second.dump();
  const std::string text = answer.second.dump();
  EXPECT_NE(text.find(fmt::format("read back after the failed commit: SL_CS {} does not hold the DOCREF3, ", number)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("this posting refreshed, so this posting's commit did not take effect and nothing was posted"),
            std::string::npos)
      << text;
  EXPECT_EQ(bill_posting::test::whole_dump(*connection), earlier);

  expect_posted(post("/post_bill", refreshed));
  EXPECT_EQ(rows(fmt::format("SELECT DOCREF3, COMPANYNAME FROM SL_CS WHERE DOCNO='{}'", number)),
            "ORDER-77|Kedai Refresh\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A new bill whose commit was lost reads back as absent: the answer says
// that nothing was posted, as the re-post's and the void's do, and the
// bill sent again posts once.
TEST_P(LostCommitReadBack, ANewBillsLostCommitSaysNothingWasPosted) {
  const std::string number = "LC-9431";
  const std::string earlier = bill_posting::test::whole_dump(*connection);
  const std::pair<int, Json> answer = posted_with_the_commit_lost(number, cash_sale(number));
  EXPECT_NE(answer.second.value("status", ""), "Posted") << answer.second.dump();
  const std::string text = answer.second.value("error_message", "");
  EXPECT_NE(text.find(fmt::format("; read back after the failed commit: Post verification failed: SL_CS cannot find "
                                  "DOCNO {}, so this posting's commit did not take effect and nothing was posted",
                                  number)),
            std::string::npos)
      << text;
  EXPECT_EQ(bill_posting::test::whole_dump(*connection), earlier);
  expect_posted(post("/post_bill", cash_sale(number)));
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{}'", number)), "1\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

INSTANTIATE_TEST_SUITE_P(Layouts, LostCommitReadBack, ::testing::Values(test::as_shipped), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
