#include "http_api/server_stop_answers.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>

#include "http_api/server_answers.hpp"

namespace vontrel::http_api::serving {

namespace {

Response stop_response(const UnfinishedCall& call) {
  const StopText& text = call.route->options.stop_text;
  return error_envelope(503, text ? text(*call.request) : std::string(stopped_call_text));
}

// As far as the socket takes it now, then the sending side shut: the client
// reads the answer and the end of the connection.
void stop_answer_write(UnfinishedCall& call) {
  auto response = to_beast(stop_response(call), call.version, false);
  const std::string head =
      beast::buffers_to_string(http::fields::writer(response.base(), response.version(), response.result_int()).get());
  const std::array<asio::const_buffer, 2> wire{asio::buffer(head), asio::buffer(response.body())};
  boost::system::error_code error;
  (void)asio::write(call.stream->socket(), wire, error);
  call.stream->socket().shutdown(tcp::socket::shutdown_send, error);
}

}  // namespace

StopAnswerable::StopAnswerable(Server::Impl& server, beast::tcp_stream& stream, const Request& request,
                               const Route* route, unsigned version)
    : server_(server) {
  if (route == nullptr) return;
  call_ = std::make_shared<UnfinishedCall>(UnfinishedCall{
      .stream = &stream, .executor = stream.get_executor(), .request = &request, .route = route, .version = version});
  std::lock_guard lock(server_.unfinished_mutex);
  place_ = server_.next_unfinished++;
  server_.unfinished.emplace(place_, call_);
}

StopAnswerable::~StopAnswerable() {
  if (!call_) return;
  call_->taken_back = true;
  std::lock_guard lock(server_.unfinished_mutex);
  server_.unfinished.erase(place_);
}

bool StopAnswerable::take_back() {
  if (!call_) return true;
  call_->taken_back = true;
  return !call_->answered_at_stop;
}

bool unfinished_calls_answer(Server::Impl& server) {
  struct Written {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t left = 0;
  };
  auto written = std::make_shared<Written>();
  std::vector<std::shared_ptr<UnfinishedCall>> calls;
  {
    std::lock_guard lock(server.unfinished_mutex);
    for (auto& [place, call] : server.unfinished) calls.push_back(call);
  }
  written->left = calls.size();
  for (auto& call : calls) {
    // On the connection's loop, where the session takes its request back:
    // one of the two answers it, never both.
    asio::post(call->executor, [call, written] {
      // A second stop (the display gone, then the shell's end) answers
      // nothing twice.
      if (!call->taken_back && !call->answered_at_stop) {
        call->answered_at_stop = true;
        stop_answer_write(*call);
      }
      std::lock_guard lock(written->mutex);
      if (--written->left == 0) written->done.notify_all();
    });
  }
  std::unique_lock lock(written->mutex);
  return written->done.wait_for(lock, stop_answer_limit, [&written] { return written->left == 0; });
}

}  // namespace vontrel::http_api::serving
