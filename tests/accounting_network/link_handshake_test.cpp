// A host that answers no connection request (switched off, unplugged: its
// SYNs dropped) fails a call within the attach limit with that limit's
// text, and leaves nothing open behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/bill_posting_routes/routes.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "network_lab.hpp"
#include "testing/open_descriptors.hpp"

namespace vontrel::testing {
namespace {

using accounting::bill_posting_routes::test::bill_body;
using accounting::bill_posting_routes::test::bill_line;
using accounting::bill_posting_routes::test::bill_payment;
using accounting::bill_posting_routes::test::posting_run_fixture;

class LinkHandshake : public LabTest {};

TEST_F(LinkHandshake, AHostThatAnswersNoConnectionRequestFailsEachCallWithinTheAttachLimit) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, posting_run_fixture);
  ASSERT_TRUE(db) << db.error().message;
  const accounting::AccountingDbSettings settings = (*lab)->vanishing(*db);
  // The host answers before the drop: the limit is the handshake's alone.
  ASSERT_TRUE(accounting::ardenoacc_connect(settings));
  ASSERT_TRUE((*lab)->drop_handshakes());
  const std::string no_answer = fmt::format("io error: no answer to the connection request within {} ms [{}]",
                                            lab_attach_limit.count(), settings.database);
  const std::size_t descriptors = open_descriptor_count();

  BoundedCall<std::string> connect([settings] {
    auto connection = accounting::ardenoacc_connect(settings);
    return connection ? std::string("attached") : connection.error().message;
  });
  auto connected = connect.wait(lab_attach_limit + lab_margin);
  ASSERT_TRUE(connected) << "the attach still waits for the handshake";
  EXPECT_EQ(*connected, no_answer);
  EXPECT_GE(connect.took(), lab_attach_limit);

  // A post of a bill, the way the counter posts it: nothing reached the
  // books, and the answer names the database.
  const Json body = bill_body("NET-H-1", Json::array({bill_line("A100", 1, 2.5)}),
                              Json::array({bill_payment("CASH", "", 2.5)}));
  BoundedCall<std::string> post([settings, body] {
    std::optional<accounting::bill_posting::PostingConnection> slot;
    auto answer = accounting::bill_posting::bill_post_firebird(
        slot, settings, body, accounting::bill_posting_routes::bill_posting_services());
    return answer ? answer->dump() : answer.error().message;
  });
  auto posted = post.wait(lab_attach_limit + lab_margin);
  ASSERT_TRUE(posted) << "the post still waits for the handshake";
  EXPECT_EQ(*posted, no_answer);
  EXPECT_EQ(open_descriptor_count(), descriptors);

  ASSERT_TRUE((*lab)->back());
  auto check = accounting::ardenoacc_connect(settings);
  ASSERT_TRUE(check) << check.error().message;
  auto count = check->query_one("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='NET-H-1'");
  ASSERT_TRUE(count && *count) << (count ? "" : count.error().message);
  EXPECT_EQ(*(**count)[0].value.integer(), 0);
}

}  // namespace
}  // namespace vontrel::testing
