#pragma once
// The accounting cloud API on loopback for tests. Its host name is on the
// fake TLS server's certificate, so a client keeps "https://{host}" and
// reaches the fake through connect_to(). Every request must carry a valid
// Signature Version 4 for the accepted keys under an accepted scope; the
// fake checks it with its own implementation of the published algorithm
// (never the client's) and refuses as the service does: 403 with a
// {"message":...} body. Signed requests go to the test's routes by method
// and path (404 when none matches).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_tls_server.hpp"

namespace vontrel::testing {

inline constexpr const char* ardeno_api_test_host = "api.ardenoaccount.test";

// One request as the fake saw it.
struct ArdenoApiCall {
  std::string method;
  std::string path;   // the target before "?", as sent
  std::string query;  // raw, without "?"
  std::string body;
  std::string authorization;
  std::string content_type;
  std::string region;  // of the credential scope, when it could be read
  std::string service;
  bool signature_valid = false;

  // The query's value of `key`, percent-decoded; none when absent.
  std::optional<std::string> query_value(const std::string& key) const;
};

// The signature the service expects for a request, from its parts as they
// arrived: the canonical request, the string to sign and the key chain.
struct SigV4Check {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> signed_header_values;  // lower-case name, value
  std::string body;
  std::string request_time;
  std::string region;
  std::string service;
};
std::string sigv4_expected_signature(const SigV4Check& check, const std::string& secret_key);

class FakeArdenoApi {
 public:
  using Route = std::function<FakeReply(const ArdenoApiCall&)>;

  FakeArdenoApi();

  // The one key pair the fake accepts.
  void accept_credentials(std::string access_key, std::string secret_key);
  // The scopes it accepts (default: region "ap-southeast-5", service
  // "ardenoaccount"); a valid signature under any other is refused with 403.
  void accept_scopes(std::set<std::pair<std::string, std::string>> scopes);
  // Answers a signed request of this method and exact path (without query,
  // percent-decoded: "/stockitem/*" answers "/stockitem/%2A").
  void on(std::string method, std::string path, Route route);
  // Forgets every route: each path answers 404 again.
  void clear_routes();

  const std::string& ca_file() const;
  // The API host on port 443, mapped to the fake's loopback port.
  std::vector<std::string> connect_to() const;

  std::vector<ArdenoApiCall> calls() const;
  // The calls of one method and path.
  std::vector<ArdenoApiCall> calls_of(const std::string& method, const std::string& path) const;

 private:
  FakeReply answer(const FakeRequest& request);

  mutable std::mutex mutex_;
  std::string access_key_;
  std::string secret_key_;
  std::set<std::pair<std::string, std::string>> scopes_{{"ap-southeast-5", "ardenoaccount"}};
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<ArdenoApiCall> calls_;
  FakeTlsServer server_;  // last: stops before the state above goes
};

// A JSON reply.
FakeReply ardeno_json_reply(std::string body, unsigned status = 200);

}  // namespace vontrel::testing
