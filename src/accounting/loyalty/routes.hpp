#pragma once
// The loyalty library, in the order a member's points flow through it.
// Open first: loyalty_tables.hpp, then point_redemption.hpp.
//   routes (this file), request_fields, calendar_dates: the requests read
//   loyalty_tables, loyalty_statements: SL_PT and VOUCHER_HD
//   member_points, point_redemption, keyed_locks: balances and spending
//   posting_redemption_check, voucher_check: the checks a bill posting calls
//   voucher_batch_request, voucher_batches, voucher_batch_create.cpp,
//   voucher_batch_changes.cpp, voucher_history: voucher batches
//   membership: renewal and member history
//   free_qr_rules, free_qr_vouchers: free QR vouchers
//
// The loyalty routes of the local HTTP API: POST only, a JSON body (the
// first JSON value of the body; what follows it is not examined), the
// accounting settings from the x-ardenoacc-* headers, then the route's body.
// A body's failure answers 500 {"status":"error","error_message":
// "/{route} direct handler failed: {text}"}.
#include <functional>
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/loyalty/keyed_locks.hpp"
#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

using LoyaltyBody = std::function<Result<Json>(const AccountingDbSettings&, const Json&)>;

// The frame around one body, after the JSON body was read: settings from
// the headers (their refusal answered with its own status), the check that
// no text holds a NUL and no number lies beyond what an SQL literal carries
// (refused like a failing body, naming the field), the body, and its answer
// or error object.
http_api::Response ardenoacc_route_run(std::string_view route_name, const http_api::HeaderList& headers,
                                       const Json& request, const LoyaltyBody& body,
                                       const AccountingLoginDefaults& login);

// The whole handler: the JSON body first, then the frame.
http_api::Response loyalty_route_handle(std::string_view route_name, const http_api::Request& request,
                                        const LoyaltyBody& body, const AccountingLoginDefaults& login);

// `login` is the program's accounting login setting and `state` the
// loyalty routes' state of the run; both must outlive the router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login, LoyaltyState& state);

}  // namespace vontrel::accounting::loyalty
