#pragma once
// Whether a cash sale number is still free in SL_CS and, when it is taken,
// the next free number of the same series (prefix, digits, suffix). It
// reads only and reserves nothing: two counters asking at once can be told
// the same number.
#include <cstdint>
#include <unordered_set>

#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/http_types.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

// The smallest number at or above max(start, 1) that `used` lacks.
// Failure: "Bill number sequence exceeded its supported range".
Result<std::int64_t> first_unused_number(std::int64_t start, const std::unordered_set<std::int64_t>& used);

// The body's "docno", "prefix", "suffix" and "numberWidth". Answers
// {"status":0,"available":true}, {"status":0,"available":false,"nextNo",
// "nextDocNo"} or {"status":"error","error_message":"Missing docno"}.
// Failure: the attempts' texts joined with " | ", or "Cannot determine the
// numeric sequence for {docno}".
Result<Json> sl_cs_number_available_check(const AccountingDbSettings& settings, const Json& body);

// POST /check_sl_cs_no_available.
http_api::Response check_sl_cs_no_available_route(const http_api::Request& request,
                                                  const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::master_data
