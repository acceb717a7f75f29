// A counter's first post of a bill that arrives after the bill was
// re-posted with one line split in two and its payment shared out (the
// same total): the plain post refreshes the header where it stands and
// reads back the books' lines, not its own. It is refused with nothing
// written, saying what posts the bill: the counter's Re-Post of it as it
// stands now.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::as_repost;
using test::bill_body;
using test::bill_line;
using test::bill_payment;

class StalePost : public test::LayoutPostingApi {};

TEST_P(StalePost, AFirstPostSentAfterARepostWithOtherLinesAdvisesTheCountersRepost) {
  const std::string number = "SP-9501";
  const Json first = bill_body(
      number, Json::array({bill_line("A100", 1, 10.45), bill_line("A100", 1, 10.45), bill_line("A100", 1, 10.45)}),
      Json::array({bill_payment("CASH", "", 31.35)}));
  const Json split = bill_body(number,
                               Json::array({bill_line("A100", 1, 10.45), bill_line("A100", 1, 10.45),
                                            bill_line("A100", 1, 5.45), bill_line("A100", 1, 5)}),
                               Json::array({bill_payment("CASH", "", 10), bill_payment("VISA", "310-001", 21.35)}));
  expect_posted(post("/post_bill", first));
  expect_posted(post("/post_bill", as_repost(split)));
  const std::string before = bill_posting::test::whole_dump(*connection);

  const auto refused = post("/post_bill", first);
  EXPECT_EQ(refused.first, 500) << refused.second.dump();
  EXPECT_EQ(refused.second.value("error_message", ""),
            fmt::format("/post_bill direct handler failed: Post verification failed for {}: SL_CS header=1, AR_IV "
                        "header=1, SL_CSDTL details=4/3, AR_IVDTL details=4/3. Nothing was written: the books hold "
                        "this bill with other lines than this post sends (posted again since it was sent, or changed "
                        "in Ardeno-Account). Re-Post the bill at the counter to post it as the counter holds it now.",
                        number));
  EXPECT_EQ(bill_posting::test::whole_dump(*connection), before);

  // The advice followed: the counter's Re-Post of the bill as it stands.
  expect_posted(post("/post_bill", as_repost(split)));
  EXPECT_EQ(
      rows(fmt::format("SELECT COUNT(*) FROM SL_CSDTL D JOIN SL_CS H ON H.DOCKEY=D.DOCKEY WHERE H.DOCNO='{}'", number)),
      "4\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

INSTANTIATE_TEST_SUITE_P(Layouts, StalePost, ::testing::Values(test::as_shipped), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
