#pragma once
// The payment types data set: which of the counter's payment methods is the
// default, the integrated payment types switched on or off with their
// terminal addresses, and the H2H DuitNow gateway settings. The counter's
// own list of payment methods is never changed. Unlike the other data sets
// it is applied again on every delivery, whatever revision is recorded.
#include <cstdint>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// The integrated payment types accepted, in their compared form
// (LOWER(TRIM(code))).
inline constexpr std::string_view integrated_payment_codes[] = {
    "ntt card", "ntt duitnow", "h2h duitnow", "bank muamalat card", "bank muamalat duitnow"};

// All of it in one BEGIN IMMEDIATE transaction, the revision recorded under
// "payment_types"; a wrong default is refused before anything is written.
Result<void> apply_payment_types_dataset(const Json& payload, std::int64_t revision, std::string_view checksum);

// The four payment_property rows of "gateway:H2H DuitNow", all rewritten in
// square brackets when the payload carries at least one of them. Runs in
// the caller's transaction. Its failure texts never carry the values.
Result<void> apply_h2h_gateway(localdb::Connection& db, const Json& payload);

// payments, payment_property, payment_type and setting_payment_property.
Result<Json> read_payment_types_snapshot();

}  // namespace vontrel::roraru_agent
