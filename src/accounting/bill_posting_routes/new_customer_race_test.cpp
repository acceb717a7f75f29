// The first bills of a new customer, sent by two counters at the same
// moment under different numbers, round after round: once for a customer
// that has no GL account of its own yet, and once for a customer that the
// bills insert (newCustomerIfMissing). The counters send the customer under
// one name, and then under names of their own (so the account's description
// differs too): both bills post every time, the customer and its account
// exist once, and the books stay right.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::PostingApi;

constexpr int first_bill_rounds = 10;

class NewCustomerRace : public PostingApi, public ::testing::WithParamInterface<bool> {
 protected:
  bool inserted_with_the_bill() const { return GetParam(); }

  // Each counter sells another item, so that no stock row puts one bill
  // behind the other.
  Json first_bill(const std::string& number, const std::string& customer, const std::string& name,
                  const std::string& item) const {
    Json body = bill_body(number, Json::array({bill_line(item, 1, 2.5)}), Json::array({bill_payment("CASH", "", 2.5)}));
    body["sl_cs"]["code"] = customer;
    body["sl_cs"]["companyname"] = name;
    if (inserted_with_the_bill()) body["newCustomerIfMissing"] = {{"code", customer}, {"companyName", name}};
    return body;
  }
};

TEST_P(NewCustomerRace, BothFirstBillsPostAndTheCustomerAndItsAccountExistOnce) {
  // Rounds past first_bill_rounds send a name of each counter's own: what
  // keeps the two inserts apart is the code, whatever the names.
  for (int round = 0; round < 2 * first_bill_rounds; ++round) {
    const std::string customer = fmt::format("NEW-C{:02}", round);
    const bool names_differ = round >= first_bill_rounds;
    const std::string name_a = "Kedai Runcit " + customer;
    const std::string name_b = names_differ ? "Pasar Mini " + customer : name_a;
    if (!inserted_with_the_bill()) {
      auto added = db->run_isql(fmt::format("INSERT INTO AR_CUSTOMER (CODE, COMPANYNAME, CREDITTERM, IDTYPE, "
                                            "OUTSTANDING) VALUES ('{}', 'Kedai Runcit', 'C.O.D.', 1, 0); COMMIT;",
                                            customer));
      ASSERT_TRUE(added) << added.error().message;
    }
    const auto answers = race(first_bill(fmt::format("NEWC-{:02}-A", round), customer, name_a, "A100"),
                              first_bill(fmt::format("NEWC-{:02}-B", round), customer, name_b, "B200"));

    SCOPED_TRACE(fmt::format("round {}: {} {} / {} {}", round, answers[0].first, answers[0].second.dump(),
                             answers[1].first, answers[1].second.dump()));
    for (const auto& answer : answers) {
      EXPECT_EQ(answer.first, 200);
      EXPECT_EQ(answer.second.value("status", ""), "Posted");
    }
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_CUSTOMER WHERE CODE='{}'", customer)), "1\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*), MIN(SPECIALACCTYPE) FROM GL_ACC WHERE CODE='{}'", customer)),
              "1|DR\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*), SUM(DOCAMT) FROM AR_IV WHERE CODE='{}'", customer)), "2|5\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

INSTANTIATE_TEST_SUITE_P(Customers, NewCustomerRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("InsertedWithTheBill") : std::string("WithoutAnAccount");
                         });

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
