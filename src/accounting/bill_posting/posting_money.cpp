/*
 * Rounds doubles to cents or thousandths, with non-finite input becoming zero, and converts money
 * to and from integer cents.
 */
#include "accounting/bill_posting/posting_money.hpp"

#include <cmath>

namespace vontrel::accounting::bill_posting {

double money_round(double amount) {
  if (!std::isfinite(amount)) return 0;
  return std::round(amount * 100) / 100;
}

std::int64_t money_cents(double amount) {
  // Converting NaN or infinity to an integer is undefined, so both must leave before the cast.
  if (!std::isfinite(amount)) return 0;
  return static_cast<std::int64_t>(std::round(amount * 100));
}

double cents_money(std::int64_t cents) { return static_cast<double>(cents) / 100; }

// Rounding comes first: 0.006 becomes 0.01 and counts, 0.004 becomes 0 and does not.
bool money_counts(double amount) { return std::fabs(money_round(amount)) > 0.004; }

double points_round(double points) {
  if (!std::isfinite(points)) return 0;
  return std::round(points * 1000) / 1000;
}

}  // namespace vontrel::accounting::bill_posting
