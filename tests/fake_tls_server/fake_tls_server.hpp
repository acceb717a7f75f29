#pragma once
// An HTTPS server on 127.0.0.1 that plays an outside service in tests: each
// request is recorded and answered by the test's handler. Its certificate
// chains to a test CA made at start; clients trust it through ca_file().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vontrel::testing {

struct FakeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first header of that name (ignoring case), or "".
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct FakeReply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Accept the request and never answer it (until the server stops).
  bool hang = false;
  // Read the request, then close the connection without an answer.
  bool close = false;
  // Send the head, announcing the whole body, and then only the first half
  // of the body (nothing of a body shorter than two bytes), and close: the
  // body breaks off after the status has arrived.
  bool cut = false;
  // Send the head without a length, then `body` again and again until the
  // client goes away: an answer that never ends.
  bool endless = false;
  // Further header fields, sent after the content type.
  std::vector<std::pair<std::string, std::string>> headers{};
};

// A 200 answer of `body` whose head carries `fields` further fields of
// 8,000 bytes each: seven keep a head under a client's 64 KiB bound, nine
// pass it.
inline FakeReply reply_with_wide_head(int fields, std::string content_type, std::string body) {
  FakeReply answer{200, std::move(content_type), std::move(body)};
  for (int i = 0; i < fields; ++i) answer.headers.emplace_back("X-Field-" + std::to_string(i), std::string(8000, 'h'));
  return answer;
}

class FakeTlsServer {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;
  // The certificate names "localhost", 127.0.0.1 and `host_names`, so that a
  // client may keep a service's own host name and reach the fake by a
  // connect-to mapping.
  explicit FakeTlsServer(Handler handler, const std::vector<std::string>& host_names = {});
  ~FakeTlsServer();
  FakeTlsServer(const FakeTlsServer&) = delete;
  FakeTlsServer& operator=(const FakeTlsServer&) = delete;

  std::uint16_t port() const;
  // A PEM file holding the test CA's certificate.
  const std::string& ca_file() const;
  // "https://localhost:<port>".
  std::string base_url() const;
  std::vector<FakeRequest> requests() const;
  // Endless answers the client stopped taking while they were being sent.
  std::size_t abandoned() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vontrel::testing
