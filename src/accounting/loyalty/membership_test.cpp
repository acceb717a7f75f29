// Membership renewal, the member history and the member's cash sales over
// the loopback API against the real Firebird server.
#include "accounting/loyalty/test_support.hpp"

namespace vontrel::accounting::loyalty {
namespace {

class MembershipApi : public test::LoyaltyApi {
 protected:
  std::vector<std::string> fixtures() const override {
    auto list = test::loyalty_fixture;
    list.push_back("membership.sql");
    return list;
  }

  // The billing and delivery expiry of a member, as dates.
  std::string expiry_of(const std::string& code, const char* branch_type) {
    return scalar(fmt::format("SELECT COALESCE(CAST(CAST(EXPIREDATE AS DATE) AS VARCHAR(10)), 'NULL') FROM "
                              "AR_CUSTOMERBRANCH WHERE CODE='{}' AND BRANCHTYPE='{}'",
                              code, branch_type))
        .get<std::string>();
  }
};

TEST_F(MembershipApi, RenewalIsACompareAndSetOfTheBillingExpiry) {
  // Stored: 2025-01-31 with a time part on M001's billing and delivery rows.
  auto reply = post("/renew_membership", Json{{"code", " m001 "}, {"expiredate", "2026-02-28"}});
  EXPECT_EQ(reply.text,
            R"({"status":0,"verified":true,"updatedRows":1,"table":"AR_CUSTOMERBRANCH","expiredate":"2026-02-28",)"
            R"("error_message":""})");
  EXPECT_EQ(expiry_of("M001", "B"), "2026-02-28");
  EXPECT_EQ(expiry_of("M001", "D"), "2025-01-31");

  struct Case {
    Json body;
    std::string failure;  // empty: renewed
    std::string stored;   // M001's billing expiry afterwards
  };
  const std::vector<Case> cases = {
      // A stale expiry changes nothing.
      {{{"code", "M001"}, {"previousExpiredate", "2025-01-31"}, {"expiredate", "2027-01-05"}},
       "AR_CUSTOMERBRANCH.EXPIREDATE update failed: no billing branch was updated",
       "2026-02-28"},
      {{{"code", "M001"}, {"previousExpiredate", nullptr}, {"expiredate", "2027-01-05"}},
       "AR_CUSTOMERBRANCH.EXPIREDATE update failed: no billing branch was updated",
       "2026-02-28"},
      {{{"code", "M001"}, {"previousExpiredate", "2026-02-28"}, {"expiredate", "2027-1-5"}}, "", "2027-01-05"},
      // Sent again: already renewed, so it succeeds again.
      {{{"code", "M001"}, {"previousExpiredate", "2026-02-28"}, {"expiredate", "2027-1-5"}}, "", "2027-01-05"},
      {{{"code", "M001"}, {"previousExpiredate", "2027-01-05"}, {"expiredate", ""}}, "", "NULL"},
      {{{"code", "M001"}, {"previousExpiredate", ""}, {"expiredate", "2028-06-30"}}, "", "2028-06-30"},
      {{{"code", "  "}, {"expiredate", "2028-06-30"}}, "Customer code is required", "2028-06-30"},
      {{{"code", "M001"}, {"expiredate", "2024-02-30"}}, "Invalid membership expiry date", "2028-06-30"},
      {{{"code", "M001"}, {"expiredate", "2024-02-29"}, {"previousExpiredate", "June"}},
       "Invalid prior membership expiry date",
       "2028-06-30"},
      {{{"code", "M002"}, {"expiredate", "2028-06-30"}},
       "AR_CUSTOMERBRANCH.EXPIREDATE update failed: no billing branch was updated",
       "2028-06-30"},
  };
  for (const Case& c : cases) {
    reply = post("/renew_membership", c.body);
    if (c.failure.empty()) {
      EXPECT_EQ(reply.status, 200) << c.body.dump() << ": " << reply.text;
    } else {
      EXPECT_EQ(body_failure(reply, "renew_membership"), c.failure) << c.body.dump();
    }
    EXPECT_EQ(expiry_of("M001", "B"), c.stored) << c.body.dump();
  }
  EXPECT_EQ(reply_json(post("/renew_membership", Json{{"code", "M001"}, {"expiredate", ""}}))["expiredate"], "");

  // A code holding a quote finds its own branch.
  reply = post("/renew_membership", Json{{"code", "m'03"}, {"previousExpiredate", ""}, {"expiredate", "2025-12-31"}});
  EXPECT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(expiry_of("M''03", "B"), "2025-12-31");
}

TEST_F(MembershipApi, TheHistoryListsWhatCountsAndVoidedSales) {
  auto reply = post("/member_history", Json{{"code", "M001"}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json body = reply_json(reply);
  std::vector<std::string> numbers;
  for (const Json& row : body["rows"]) numbers.push_back(row["DOCNO"].get<std::string>());
  // Oldest first; the movement whose CANCELLED was never set counts in the
  // balance and is listed; the voided sale's movement is listed as well.
  EXPECT_EQ(numbers, (std::vector<std::string>{"CS-00090", "CS-00091-Redempt", "CS-00092", "CS-00093", "V-OWNED"}));
  EXPECT_EQ(body["startDate"], "2023-01-15 00:00:00");
  EXPECT_EQ(body["rows"][0].dump().substr(0, 30), R"({"DOCNO":"CS-00090","DOCDATE":)");

  EXPECT_EQ(post("/member_history", Json{{"code", "NOBODY"}}).text, R"({"status":0,"rows":[],"startDate":null})");
  EXPECT_EQ(post("/member_history", Json::object()).text, R"({"status":0,"rows":[],"startDate":null})");
}

TEST_F(MembershipApi, TheCashSalesLeaveOutVoidedBills) {
  EXPECT_EQ(post("/member_sales_history", Json{{"code", "M001"}}).text,
            R"({"status":0,"rows":[{"DOCNO":"CS-M0001","DOCDATE":"2024-03-01 00:00:00","AMOUNT":20.0},)"
            R"({"DOCNO":"CS-M0002","DOCDATE":"2024-03-02 00:00:00","AMOUNT":12.5}]})");
  EXPECT_EQ(post("/member_sales_history", Json{{"code", "M002"}}).text, R"({"status":0,"rows":[]})");
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
