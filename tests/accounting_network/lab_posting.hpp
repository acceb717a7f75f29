/*
 * Builds a bill that varies only in its number and posts it synchronously on the caller's thread,
 * folding success and failure into one string for tests to compare.
 */
#pragma once
// The lab's bill and its post, as a counter posts it: the answer's status,
// or the failure text.
#include <optional>
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/bill_posting_routes/routes.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"

namespace vontrel::testing {

inline Json lab_bill(const std::string& number) {
  using namespace accounting::bill_posting_routes::test;
  // The payment must match the lines: 2 × 2.5 + 1 × 3.1 = 8.1.
  return bill_body(number, {bill_line("A100", 2, 2.5), bill_line("B200", 1, 3.1)},
                   Json::array({bill_payment("CASH", "", 8.1)}));
}

inline std::string lab_post(const accounting::AccountingDbSettings& settings, const Json& body) {
  // Starts empty and dies with the call, so no posting inherits an earlier one's connection.
  std::optional<accounting::bill_posting::PostingConnection> slot;
  auto answer = accounting::bill_posting::bill_post_firebird(slot, settings, body,
                                                             accounting::bill_posting_routes::bill_posting_services());
  return answer ? (*answer)["status"].get<std::string>() : answer.error().message;
}

}  // namespace vontrel::testing
