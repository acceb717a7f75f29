#pragma once
// The connection smoke test: connects to a Firebird server with the
// wire-protocol client (never the client library), times the connection,
// and reads the server's time, the number of user tables and the accounting
// company name. Every outcome is one JSON object: {"ok": true, ...} or
// {"ok": false, "error": text}.
#include <chrono>
#include <cstdint>
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/server_port.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::fb_wire {

struct SmokeTestParams {
  std::string host;
  // As the request gave it; a value above 65535 is refused, not wrapped.
  std::uint64_t port = default_server_port;
  std::string db;
  std::string user;
  std::string password;
};

// Reads host, port, db, user and pass with their defaults. The default
// password is the accounting login setting, the default host the build's.
SmokeTestParams smoke_test_params_from(const Json& request, const AccountingLoginDefaults& login);

// The longest wait for the server at any one step of the test.
inline constexpr std::chrono::milliseconds smoke_test_time_limit{15000};

// The success object, or the failure text ("connect failed: {}", ...).
Result<Json> connection_smoke_test_run(const SmokeTestParams& params,
                                       std::chrono::milliseconds time_limit = smoke_test_time_limit);

// Reads the parameters, runs the test and gives the answer object, for
// failures too. A test that ends abnormally answers "blocking task
// panicked: {}".
Json ardenoacc_connection_params(const Json& request, const AccountingLoginDefaults& login,
                                 std::chrono::milliseconds time_limit = smoke_test_time_limit);

}  // namespace vontrel::accounting::fb_wire
