// The consolidation fill-ups take a date range that holds both of its ends:
// documents dated on the first and on the last day are marked, those of the
// day before and the day after are not, for sales and credit notes alike;
// a sale of the consolidation limit is left to be sent on its own.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "einvoice/status_test_support.hpp"

namespace vontrel::einvoice {
namespace {

struct RangeCase {
  const char* action;
  int submission_type;  // what the action looks for
};

class FillUpRange : public ::testing::TestWithParam<RangeCase> {
 protected:
  void SetUp() override { VONTREL_REQUIRE_FIREBIRD(); }
};

TEST_P(FillUpRange, MarksTheFirstAndLastDayAndNothingOutside) {
  const RangeCase& c = GetParam();
  auto api = status_testing::status_api(status_testing::einvoice_fixtures);
  ASSERT_TRUE(api);
  const char* days[][2] = {{"BEFORE", "2025-03-31"},
                           {"FIRST", "2025-04-01"},
                           {"MIDDLE", "2025-04-15"},
                           {"LAST", "2025-04-30"},
                           {"AFTER", "2025-05-01"}};
  int key = 9100;
  for (const auto& [name, date] : days) {
    ++key;
    api->run(fmt::format("INSERT INTO SL_CS (DOCKEY, DOCNO, DOCDATE, CODE, DOCAMT, STATUS, CANCELLED, COUNTRY, "
                         "SUBMISSIONTYPE, IRBM_STATUS, TA_STATUS) VALUES ({}, 'CS-{}', '{}', '300-C0001', 10, 0, "
                         "FALSE, 'MY', {}, 0, 0)",
                         key, name, date, c.submission_type));
    api->run(fmt::format("INSERT INTO SL_CN (DOCKEY, DOCNO, DOCDATE, CODE, DOCAMT, STATUS, COUNTRY, SUBMISSIONTYPE, "
                         "IRBM_STATUS, TA_STATUS) VALUES ({}, 'CN-{}', '{}', '300-C0001', 10, 0, 'MY', {}, 0, 0)",
                         key, name, date, c.submission_type));
  }

  // A sale of 10,000 or more is never consolidated, even inside the range.
  api->run(fmt::format("INSERT INTO SL_CS (DOCKEY, DOCNO, DOCDATE, CODE, DOCAMT, STATUS, CANCELLED, COUNTRY, "
                       "SUBMISSIONTYPE, IRBM_STATUS, TA_STATUS) VALUES (9199, 'CS-LIMIT', '2025-04-15', '300-C0001', "
                       "10000, 0, FALSE, 'MY', {}, 0, 0)",
                       c.submission_type));

  auto reply = api->post("/einv_fillup", {{"action", c.action}, {"dateFrom", "2025-04-01"}, {"dateTo", "2025-04-30"}});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(
      api->rows("SELECT DOCNO FROM SL_CS WHERE SUBMISSIONTYPE=18 AND DOCDATE>='2025-01-01' ORDER BY DOCDATE"),
      (accounting::JsonRows{Json{{"DOCNO", "CS-FIRST"}}, Json{{"DOCNO", "CS-MIDDLE"}}, Json{{"DOCNO", "CS-LAST"}}}));
  EXPECT_EQ(
      api->rows("SELECT DOCNO FROM SL_CN WHERE SUBMISSIONTYPE=18 AND DOCDATE>='2025-01-01' ORDER BY DOCDATE"),
      (accounting::JsonRows{Json{{"DOCNO", "CN-FIRST"}}, Json{{"DOCNO", "CN-MIDDLE"}}, Json{{"DOCNO", "CN-LAST"}}}));
}

INSTANTIATE_TEST_SUITE_P(Actions, FillUpRange,
                         ::testing::Values(RangeCase{"ardenoacc_none_to_conso", 0},
                                           RangeCase{"ardenoacc_einvoice_to_conso", 17}),
                         [](const auto& info) { return std::string(info.param.action); });

}  // namespace
}  // namespace vontrel::einvoice
