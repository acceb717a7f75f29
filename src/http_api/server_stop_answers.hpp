#pragma once
// The answers of the requests a stop cannot wait for: each request whose
// blocking handler still runs when the stop's limit has passed is told, in
// 503, that the program stopped, with its route's text, before the process
// ends under it.
//
// Contract: a session registers a request (StopAnswerable) on its loop
// before the handler's run and takes it back there once the handler has
// answered; the stop answers, on each request's own loop, those not taken
// back, and the session then drops the handler's late answer. The answer is
// written without waiting (a client that does not read loses it, and never
// holds the stop), and the connection's sending side is shut after it.
#include <chrono>
#include <cstdint>
#include <memory>

#include "http_api/server_state.hpp"

namespace vontrel::http_api::serving {

// How long a stop waits for the loops to write those answers.
inline constexpr std::chrono::seconds stop_answer_limit{2};

struct UnfinishedCall {
  beast::tcp_stream* stream = nullptr;
  asio::any_io_executor executor;  // the connection's loop
  const Request* request = nullptr;
  const Route* route = nullptr;
  unsigned version = 11;
  // Touched on the connection's loop only.
  bool taken_back = false;
  bool answered_at_stop = false;
};

class StopAnswerable {
 public:
  // Registers nothing when `route` is null.
  StopAnswerable(Server::Impl& server, beast::tcp_stream& stream, const Request& request, const Route* route,
                 unsigned version);
  ~StopAnswerable();
  StopAnswerable(const StopAnswerable&) = delete;
  StopAnswerable& operator=(const StopAnswerable&) = delete;

  // Once the handler has answered: false when the stop answered already,
  // and the handler's answer is to be dropped.
  bool take_back();

 private:
  Server::Impl& server_;
  std::shared_ptr<UnfinishedCall> call_;
  std::uint64_t place_ = 0;
};

// Answers every registered request not taken back, on its loop; waits for
// the loops at most stop_answer_limit. Whether all were written.
bool unfinished_calls_answer(Server::Impl& server);

}  // namespace vontrel::http_api::serving
