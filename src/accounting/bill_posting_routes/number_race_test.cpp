// Two counters post different bills under one document number at the same
// moment, each over its own connection to the server, round after round.
// Exactly one document results each time, the other counter hears the
// number conflict (never the database's own constraint text) or, when both
// post only if the number is missing, is skipped; the winner's posting
// passes its read-back, and the books stay right. Once on the
// accounting database as shipped, whose unique number constraint catches
// the second insert, and once on one without that constraint, where nothing
// but the posting itself keeps the second bill out.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "accounting/bill_posting_routes/test_support.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::PostingApi;

constexpr int rounds = 10;

// Different bills under one number: another amount, another payment split.
std::array<Json, 2> two_bills(const std::string& number) {
  return {bill_body(number, Json::array({bill_line("A100", 1, 2.5)}), Json::array({bill_payment("CASH", "", 2.5)})),
          bill_body(number, Json::array({bill_line("B200", 2, 3.1)}),
                    {bill_payment("CASH", "", 2.2), bill_payment("VISA", "310-001", 4)})};
}

std::string answers_text(const std::array<std::pair<int, Json>, 2>& answers) {
  return fmt::format("{} {} / {} {}", answers[0].first, answers[0].second.dump(), answers[1].first,
                     answers[1].second.dump());
}

class NumberRace : public PostingApi, public ::testing::WithParamInterface<bool> {
 protected:
  bool without_unique_number() const { return GetParam(); }
  std::vector<std::string> fixtures() const override {
    std::vector<std::string> list = test::posting_run_fixture;
    if (without_unique_number()) list.push_back("variant_no_unique_docno.sql");
    return list;
  }
};

TEST_P(NumberRace, TwoCountersOnOneNumberLeaveOneDocumentAndTheOtherHearsTheConflict) {
  for (int round = 0; round < rounds; ++round) {
    const std::string number = fmt::format("RACE-{:02}", round);
    const auto bills = two_bills(number);
    const auto answers = race(bills[0], bills[1]);

    SCOPED_TRACE(fmt::format("round {}: {}", round, answers_text(answers)));
    const int winners = (answers[0].first == 200 ? 1 : 0) + (answers[1].first == 200 ? 1 : 0);
    ASSERT_EQ(winners, 1);
    const int winner = answers[0].first == 200 ? 0 : 1;
    const std::pair<int, Json>& won = answers[winner];
    const std::pair<int, Json>& lost = answers[1 - winner];
    EXPECT_EQ(won.second.value("status", ""), "Posted");
    EXPECT_EQ(won.second.value("verified", false), true);
    EXPECT_EQ(lost.first, 500);
    const std::string refusal = lost.second.value("error_message", "");
    EXPECT_EQ(refusal.rfind(fmt::format("/post_bill direct handler failed: Document number conflict: {} already "
                                        "belongs to Ardeno-Account bill dated 2024-06-01, amount {}",
                                        number, winner == 0 ? "2.50" : "6.20"),
                            0),
              0u)
        << refusal;

    const std::string amount = winner == 0 ? "2.5" : "6.2";
    EXPECT_EQ(rows(fmt::format("SELECT DOCAMT FROM SL_CS WHERE DOCNO='{}'", number)), amount + "\n");
    EXPECT_EQ(rows(fmt::format("SELECT DOCAMT FROM AR_IV WHERE DOCNO='{}'", number)), amount + "\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_PM WHERE DOCNO STARTING WITH '{}'", number)),
              winner == 0 ? "1\n" : "2\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_CB WHERE DOCNO STARTING WITH '{}'", number)),
              winner == 0 ? "1\n" : "2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// Postings that ask to be skipped when the number is taken: one posts, the
// other is skipped, whichever comes second.
TEST_P(NumberRace, TwoCountersPostingOnlyIfMissingLeaveOneDocumentAndTheOtherIsSkipped) {
  for (int round = 0; round < rounds; ++round) {
    const std::string number = fmt::format("MISS-{:02}", round);
    auto bills = two_bills(number);
    for (Json& bill : bills) bill["onlyIfMissing"] = true;
    const auto answers = race(bills[0], bills[1]);

    SCOPED_TRACE(fmt::format("round {}: {}", round, answers_text(answers)));
    ASSERT_EQ(answers[0].first, 200);
    ASSERT_EQ(answers[1].first, 200);
    const std::string statuses[2] = {answers[0].second.value("status", ""), answers[1].second.value("status", "")};
    ASSERT_TRUE((statuses[0] == "Posted" && statuses[1] == "Skipped") ||
                (statuses[0] == "Skipped" && statuses[1] == "Posted"));
    const std::string amount = statuses[0] == "Posted" ? "2.5" : "6.2";
    EXPECT_EQ(rows(fmt::format("SELECT DOCAMT FROM SL_CS WHERE DOCNO='{}'", number)), amount + "\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, NumberRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithoutUniqueNumber") : std::string("AsShipped");
                         });

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
