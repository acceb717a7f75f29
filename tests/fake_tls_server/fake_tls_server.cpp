/*
 * Runs an HTTPS server on a loopback port with one background thread, and lets a test script each
 * answer, including broken ones. The constructor makes the certificates, binds the port and starts
 * the thread; from then on the accept loop gives each connection its own coroutine, which reads
 * one request, records it, asks the handler for a reply and plays that reply out. The handler runs
 * on the server's thread, while the test reads the recorded requests and the abandoned count from
 * its own, so a mutex guards those two.
 */
#include "fake_tls_server.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "test_ca.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

std::string FakeRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return {};
}

// Tells a header sent with an empty value from one not sent at all, which header() answers alike
// with "".
bool FakeRequest::has_header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return true;
  }
  return false;
}

struct FakeTlsServer::Impl {
  Handler handler;
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  vontrel::testing::TempFolder ca_folder{"vontrel-test-ca"};
  std::string ca_path;
  mutable std::mutex mutex;
  std::vector<FakeRequest> requests;
  std::size_t abandoned = 0;

  // Every path after a request ends the coroutine, so a connection carries one request and a
  // client must reconnect for the next.
  asio::awaitable<void> serve(tcp::socket socket) {
    // A plain socket under TLS: the fake sets no time limits, and a timed
    // stream's operations inside each TLS operation cost compile time. Asio's
    // TLS stream itself, without Beast's wrapper that joins small writes
    // into one TLS record (the records are no part of what a client reads):
    // its operations took a seventh of this file's compile.
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto [hs_error] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    // A client that breaks off the handshake, say because it does not trust the test CA, leaves no
    // entry in the recorded requests.
    if (hs_error) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit for request bodies to 64 MiB; a larger body ends in a read
      // error and is neither recorded nor answered.
      parser.body_limit(64 * 1024 * 1024);
      auto [read_error, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (read_error) co_return;
      const auto& req = parser.get();
      FakeRequest seen;
      seen.method = std::string(req.method_string());
      seen.target = std::string(req.target());
      for (const auto& field : req)
        seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      seen.body = req.body();
      {
        // The lock is released before the handler runs, so a handler may itself call requests(),
        // and finds the current request there.
        std::lock_guard lock(mutex);
        requests.push_back(seen);
      }
      // With a single thread, handler calls do not overlap, and one that blocks holds up every
      // other connection.
      FakeReply reply = handler(seen);
      // The flags are tested in the order hang, close, endless, cut; if several are set, the first
      // of these decides.
      if (reply.hang) {
        // Hold the connection open without an answer until the client
        // gives up or the server stops.
        http::request_parser<http::string_body> idle;
        co_await http::async_read(stream, buffer, idle, asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      if (reply.close) {
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      http::response<http::string_body> res;
      res.version(11);
      res.result(reply.status);
      if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
      // set() replaces a field of the same name, so an entry here can override the content type,
      // and of two entries with one name the last stays.
      for (const auto& [name, value] : reply.headers) res.set(name, value);
      res.body() = reply.body;
      res.keep_alive(false);
      res.prepare_payload();
      if (reply.endless) {
        // Switching to chunked drops the Content-Length that prepare_payload() has set.
        res.chunked(true);
        http::response_serializer<http::string_body> head(res);
        co_await http::async_write_header(stream, head, asio::as_tuple(asio::use_awaitable));
        std::string piece = reply.body.empty() ? std::string("0,") : reply.body;
        while (piece.size() < 64 * 1024) piece += piece;
        for (;;) {
          auto [write_error, written] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece)),
                                                                   asio::as_tuple(asio::use_awaitable));
          (void)written;
          if (write_error) break;
        }
        std::lock_guard lock(mutex);
        ++abandoned;
        co_return;
      }
      if (reply.cut) {
        // A body of 10 bytes is announced as 10 and sent as 5. An empty one is announced as 1, so
        // that even then something is lacking.
        res.content_length(std::max<std::size_t>(reply.body.size(), 1));
        http::response_serializer<http::string_body> head(res);
        co_await http::async_write_header(stream, head, asio::as_tuple(asio::use_awaitable));
        const std::string part = reply.body.substr(0, reply.body.size() / 2);
        co_await asio::async_write(stream, asio::buffer(part), asio::as_tuple(asio::use_awaitable));
      } else {
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      }
      co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
      co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      // A coroutine per connection keeps a hanging or endless answer from stopping further
      // accepts.
      asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
    }
  }
};

FakeTlsServer::FakeTlsServer(Handler handler, const std::vector<std::string>& host_names)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  TestCertificates certs = test_certificates_make(host_names);
  impl_->tls.use_certificate_chain(asio::buffer(certs.server_cert_pem));
  impl_->tls.use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem);

  // The CA's file lies in a folder of the test's own under the run's
  // temporary folder, which the run judges for what a killed test left.
  impl_->ca_path = (impl_->ca_folder / "ca.pem").string();
  vontrel::testing::write_text(impl_->ca_path, certs.ca_pem);

  // Port 0 lets the system pick a free port, which port() reads back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // The accept loop is queued before the thread starts, since run() returns at once when the
  // context has no work.
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FakeTlsServer::~FakeTlsServer() {
  // stop() makes run() return even with connections still open, and the join must come before Impl
  // is destroyed because the thread uses it through a raw pointer.
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeTlsServer::port() const { return impl_->acceptor.local_endpoint().port(); }
const std::string& FakeTlsServer::ca_file() const { return impl_->ca_path; }
std::string FakeTlsServer::base_url() const { return "https://localhost:" + std::to_string(port()); }
std::vector<FakeRequest> FakeTlsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t FakeTlsServer::abandoned() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->abandoned;
}

}  // namespace vontrel::testing
