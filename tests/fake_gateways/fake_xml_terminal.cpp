/*
 * Serves plain HTTP on loopback from one thread, one connection after another, with further
 * clients waiting in the listen queue. Each request is recorded, then answered from the settings
 * that answer() last stored. The mutex guards those settings and the recorded requests, while the
 * atomic stop flag ends both the accept loop and a pending delay.
 */
#include "fake_xml_terminal.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vontrel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct FakeXmlTerminal::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::atomic<bool> stopping{false};
  std::thread thread;
  mutable std::mutex mutex;
  unsigned status = 200;
  std::optional<std::string> body;
  std::chrono::milliseconds delay{0};
  bool cut = false;
  std::vector<FakeRequest> requests;

  // One connection, one request at a time, until the client closes.
  void serve(tcp::socket socket) {
    // Lives as long as the connection, because a read may already take in bytes of the next
    // request.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      beast::error_code error;
      http::read(socket, buffer, request, error);
      if (error) return;
      FakeRequest seen;
      seen.method = std::string(request.method_string());
      seen.target = std::string(request.target());
      for (const auto& field : request)
        seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      seen.body = request.body();
      unsigned answer_status;
      std::string answer_body;
      std::chrono::milliseconds wait;
      bool cut_short;
      {
        // Copies all settings in one step, so a concurrent answer() cannot mix old and new ones.
        // The request is recorded before the delay, so a test can see it while its answer is held
        // back.
        std::lock_guard lock(mutex);
        requests.push_back(seen);
        answer_status = status;
        // A body set to empty text is sent as such; only an unset one gives the echo.
        answer_body = body.value_or(seen.body);
        wait = delay;
        cut_short = cut;
      }
      // Sleeps in steps of 10 ms so that the destructor need not sit out a long delay.
      for (auto until = std::chrono::steady_clock::now() + wait;
           std::chrono::steady_clock::now() < until && !stopping.load();)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (cut_short) {
        // Promises 1000 bytes but sends half the body, so 20 of 40, and returning closes the
        // socket. The body must be under 2000 bytes for the answer to fall short.
        const std::string partial = "HTTP/1.1 " + std::to_string(answer_status) +
                                    " OK\r\nContent-Length: 1000\r\n\r\n" +
                                    answer_body.substr(0, answer_body.size() / 2);
        asio::write(socket, asio::buffer(partial), error);
        return;
      }
      http::response<http::string_body> response{static_cast<http::status>(answer_status), 11};
      response.set(http::field::content_type, "text/xml; charset=utf-8");
      response.body() = answer_body;
      response.prepare_payload();
      http::write(socket, response, error);
      if (error || !request.keep_alive()) return;
    }
  }
};

FakeXmlTerminal::FakeXmlTerminal() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  // Listening before the thread starts makes port() valid, and connections possible, once the
  // constructor returns.
  impl_->acceptor.listen();
  impl_->thread = std::thread([impl = impl_.get()] {
    while (!impl->stopping.load()) {
      beast::error_code error;
      tcp::socket socket = impl->acceptor.accept(error);
      if (error || impl->stopping.load()) return;
      impl->serve(std::move(socket));
    }
  });
}

FakeXmlTerminal::~FakeXmlTerminal() {
  // The flag must be set before the wake-up connection, since the loop tests it after accept. The
  // join also waits for serve, which reads until its client closes, so clients must disconnect
  // first.
  impl_->stopping.store(true);
  // Wakes the blocking accept.
  beast::error_code error;
  tcp::socket wake(impl_->ioc);
  wake.connect(impl_->acceptor.local_endpoint(), error);
  impl_->thread.join();
}

void FakeXmlTerminal::answer(unsigned status, std::optional<std::string> body, std::chrono::milliseconds delay,
                             bool cut) {
  // Replaces all four settings: a call with just a status brings back the echo, no delay and a
  // whole body.
  std::lock_guard lock(impl_->mutex);
  impl_->cut = cut;
  impl_->status = status;
  impl_->body = std::move(body);
  impl_->delay = delay;
}

std::uint16_t FakeXmlTerminal::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<FakeRequest> FakeXmlTerminal::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace vontrel::testing
