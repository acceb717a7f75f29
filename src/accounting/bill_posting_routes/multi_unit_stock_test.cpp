// A bill line sold in a unit of several base units moves the item's stock by
// quantity times the unit's rate: one carton of 24 sold moves 24 units out,
// one returned moves 24 back. ST_TR's quantity and the item's balance are
// both checked, since the balance follows the movement and the invariants
// alone cannot see a movement that forgot the rate.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting_routes/test_support.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::PostingApi;

struct MultiUnitCase {
  const char* name;
  const char* item;
  const char* uom;
  double rate;
  double qty;
  const char* table;      // where the bill lands: a sale or, all lines returned, a credit note
  const char* movement;   // ST_TR's quantity for the line
  double balance_change;  // of ST_ITEM.BALSQTY
};

const MultiUnitCase multi_unit_cases[] = {
    {"OneCartonOf24Sold", "A100", "CTN24", 24, 1, "SL_CS", "-24\n", -24},
    {"ThreePacksOf6Sold", "B200", "PACK6", 6, 3, "SL_CS", "-18\n", -18},
    {"HalfABoxOf12Sold", "A100", "BOX12", 12, 0.5, "SL_CS", "-6\n", -6},
    {"OneCartonOf24Returned", "A100", "CTN24", 24, -1, "SL_CN", "24\n", 24},
};

class MultiUnitStock : public PostingApi, public ::testing::WithParamInterface<MultiUnitCase> {
 protected:
  double balance(const std::string& item) {
    const std::string text = rows(fmt::format("SELECT BALSQTY FROM ST_ITEM WHERE CODE='{}'", item));
    return text.empty() ? 0 : std::stod(text);
  }
};

TEST_P(MultiUnitStock, MovesQuantityTimesRate) {
  const MultiUnitCase& c = GetParam();
  const double before = balance(c.item);
  Json line = bill_line(c.item, c.qty, 30);
  line["uom"] = c.uom;
  line["rate"] = c.rate;
  const double amount = line["amount"].get<double>();
  const Json body = bill_body("CS-8101", Json::array({line}), Json::array({bill_payment("CASH", "", amount)}));

  const auto answer = post("/post_bill", body);
  ASSERT_EQ(answer.first, 200) << answer.second.dump();
  EXPECT_EQ(answer.second.value("table", ""), c.table) << answer.second.dump();
  EXPECT_EQ(rows("SELECT QTY FROM ST_TR WHERE DOCNO='CS-8101'"), c.movement);
  EXPECT_EQ(balance(c.item), before + c.balance_change);
  // TearDown checks the bookkeeper's invariants.
}

INSTANTIATE_TEST_SUITE_P(Units, MultiUnitStock, ::testing::ValuesIn(multi_unit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
