#pragma once
// The payment types data set: which of the counter's payment methods is the
// default, the integrated payment types switched on or off with their
// terminal addresses, and the H2H DuitNow gateway settings. The counter's
// own list of payment methods is never changed. Unlike the other data sets
// it is applied again on every delivery, whatever revision is recorded.
#include <cstdint>
#include <string_view>

#include "records/json_answer.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// The integrated payment types accepted, in their compared form
// (LOWER(TRIM(code))).
inline constexpr std::string_view integrated_payment_codes[] = {"ntt card", "ntt duitnow", "h2h duitnow",
                                                                "bank muamalat card", "bank muamalat duitnow"};

// All of it in one BEGIN IMMEDIATE transaction, the revision recorded under
// "payment_types"; a wrong default is refused before anything is written.
// The payload is read where it lies: only the object rows of its tables are
// built (no other element is read).
Result<void> apply_payment_types_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum);

// payments, payment_property, payment_type and setting_payment_property.
Result<Json> read_payment_types_snapshot();

}  // namespace vontrel::roraru_agent
