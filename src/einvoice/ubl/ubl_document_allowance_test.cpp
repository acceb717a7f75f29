/*
 * Checks how an allowance or a charge, in cents, is spread over tax subtotals by comparing what
 * each subtotal keeps. The table varies sizes, ties and signs, since these decide where the cents
 * go.
 */
#include "einvoice/ubl/ubl_document_allowance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vontrel::einvoice {
namespace {

// Works on a copy in UblCents, because share_document_allowance changes its span in place.
std::vector<long long> shared_out(std::vector<long long> taxables, long long allowance) {
  std::vector<UblCents> cents(taxables.begin(), taxables.end());
  share_document_allowance(cents, allowance);
  return {cents.begin(), cents.end()};
}

TEST(DocumentAllowance, IsSharedInProportionWithoutTurningASign) {
  struct Case {
    const char* name;
    std::vector<long long> taxables;
    long long allowance;
    std::vector<long long> kept;
  };
  // In the first case 1103 splits into 1050 and 52, and the larger subtotal takes the cent left
  // over: 8949 and 448.
  const std::vector<Case> cases = {
      {"in proportion, the cent left over to the largest", {10000, 500}, 1103, {8949, 448}},
      {"an exempt subtotal first takes only its share", {350, 10000}, 910, {320, 9120}},
      {"the first of equals takes the cent", {1000, 1000, 1000}, 100, {966, 967, 967}},
      {"cents the largest cannot hold go on to the next", {1, 1, 1}, 2, {0, 0, 1}},
      {"a return's subtotal takes no share", {10000, -2000}, 1360, {8640, -2000}},
      {"what the sales cannot hold goes onto the return", {1000, -500}, 1200, {0, -700}},
      {"a charge", {1000, 3000}, -101, {1025, 3076}},
      {"a charge with only a return", {-500}, -100, {-400}},
      {"nothing to share", {1000, 0}, 0, {1000, 0}},
      {"the whole of the sales", {700, 300}, 1000, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(shared_out(c.taxables, c.allowance), c.kept) << c.name;
  EXPECT_EQ(shared_out({}, 100), std::vector<long long>{});
}

}  // namespace
}  // namespace vontrel::einvoice
