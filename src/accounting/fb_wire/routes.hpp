#pragma once
// The Firebird wire-protocol client, in the order a connection is made.
// Open first: this file, then fbwire_smoke.hpp and wire_client.hpp.
//   routes (this file), fbwire_smoke: the smoke test's routes and its run
//   wire_connection: the client behind an accounting connection handle
//   wire_client: connect, attach, transactions, statements and detach
//   srp_client, arc4: the authentication and the wire encryption
//   packet_stream, protocol, status_vector: the framing, the protocol's
//   numbers, and the server's error codes as texts
//   statement_columns, byte_cursor: rows described, asked for and read
//   byte_channel, tcp_channel: the bytes underneath, a TCP connection whose
//   every step has a time limit
//   server_answers_fuzz: server answers of every shape fed to the readers
// It owns speaking Firebird's remote protocol without the client library.
// It must not trust a server: every length and count is checked before it
// is read, and a silent server fails the step at its time limit instead of
// holding the thread. The Firebird client library and the connections the
// features use belong to accounting/access/, below it.
//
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
