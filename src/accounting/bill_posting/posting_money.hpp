#pragma once
// Money and points of a posted bill. Amounts arrive as doubles and are
// rounded once, on the double, as round(x × 100) / 100 with halves away from
// zero: the front end and the post verification round the same way, so all
// three agree on every cent (1.005, whose double lies just below, stays 1.00).
// Once rounded, sums and balancing run in integer cents.
#include <cstdint>

namespace vontrel::accounting::bill_posting {

// round(x × 100) / 100, halves away from zero; 0 for a value that is not finite.
double money_round(double amount);
// The cents of money_round(amount).
std::int64_t money_cents(double amount);
double cents_money(std::int64_t cents);
// An amount whose rounded magnitude is 0.004 or less counts as zero.
bool money_counts(double amount);
// Member points keep thousandths: round(x × 1000) / 1000.
double points_round(double points);

}  // namespace vontrel::accounting::bill_posting
