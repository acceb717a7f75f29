#pragma once
// The local HTTP API routes of the wire-protocol client: GET and POST
// /fbwire_smoke_test. Both answer status 200 with the smoke test's object.
#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::fb_wire {

// The query parameters as a JSON object of texts; a "port" of ASCII digits
// (an optional leading "+", within 64 bits) becomes a number. Fails with
// the decoding problem for a query that is not UTF-8 once decoded.
Result<Json> smoke_test_query_object(std::string_view query);

// The handlers: the query object (GET) or the JSON body (POST) runs the
// smoke test with `login` for blank credentials; a bad query or body gets
// the server's standard rejection. Both block while they connect to the
// server the request names.
http_api::Response connection_smoke_test_get(const http_api::Request& request, const AccountingLoginDefaults& login);
http_api::Response connection_smoke_test_post(const http_api::Request& request, const AccountingLoginDefaults& login);

// `login` is the program's accounting login setting; it must outlive the
// router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::fb_wire
