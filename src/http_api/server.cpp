#include "http_api/server.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "http_api/file_answer.hpp"
#include "http_api/security.hpp"
#include "platform/asio/drained_receive.hpp"
#include "platform/asio/spinning_run.hpp"
#include "platform/core/descriptors.hpp"
#include "platform/core/processors.hpp"
#include "shared/blocking_pool.hpp"

namespace vontrel::http_api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

void PublishedPort::publish(std::uint16_t port) {
  if (claimed_.exchange(true)) return;
  port_.store(port, std::memory_order_release);
  ready_.store(true, std::memory_order_release);
}


// Lets a waiting request's wake reach the server's loop only while the loop
// is alive: once the server stops, a wake posts nothing.
class WakeGate {
 public:
  template <class Executor, class Fn>
  void post(const Executor& executor, Fn fn) {
    std::lock_guard lock(mutex_);
    if (open_) asio::post(executor, std::move(fn));
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// A connection reading a request body: when its head ended and how many
// body bytes have come since (written on the connection's loop, read by the
// accept loop to find the slowest), and what closes it to make way, set and
// cleared on the connection's loop, where the close runs too.
struct BodyMark {
  std::chrono::steady_clock::time_point head_end;
  asio::any_io_executor executor;
  std::atomic<std::size_t> received{0};
  beast::tcp_stream* stream = nullptr;
  bool evicted = false;
};

struct Server::Impl {
  Router router;
  std::string token;
  std::string token_file;
  // The run's list when the options gave one, else the server's own.
  ApiTokenFiles own_token_files;
  ApiTokenFiles* token_files = &own_token_files;
  std::uint16_t port = 0;
  std::function<void(std::string_view)> log;

  // Declared before the loop: a request still waiting when the loop goes
  // gives its place back as it is destroyed with it.
  // Connections being served (from accept to the end of their last answer,
  // less the time a request waits on its route), connections closed to make
  // way that have not ended yet, requests waiting on their route, and
  // connections closing (draining what their client still sends).
  std::atomic<std::size_t> serving{0};
  std::atomic<std::size_t> evicting{0};
  std::atomic<std::size_t> waiting_count{0};
  std::atomic<std::size_t> closing{0};
  // Connections waiting for a request head, and requests waiting on their
  // route, each in the order it began to wait, with what makes it give way:
  // the first closes the connection, the second ends the wait.
  std::mutex make_way_mutex;
  std::uint64_t next_mark = 0;
  std::map<std::uint64_t, std::function<void()>> idle;
  std::map<std::uint64_t, std::function<void()>> waiting;
  // Connections reading a request body, in the order they began, with how
  // fast their bodies come.
  std::map<std::uint64_t, std::shared_ptr<BodyMark>> bodies;

  // One loop a thread, each run by its thread alone: a connection's
  // handlers never run at the same time, and none of them waits for or
  // wakes another thread.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // A loop without connections yet keeps running until the server stops.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loops_kept;
  std::size_t next_loop = 0;  // on the accept strand
  // The accept loop and everything it waits on run on this strand.
  asio::strand<asio::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor{accept_strand};
  // Cancelled whenever a connection ends, turns idle or begins a body while
  // the accept loop waits at the connection cap (`accept_waits`), to wake
  // it.
  asio::steady_timer slot_freed{accept_strand};
  std::atomic<bool> accept_waits{false};
  std::size_t max_connections = 1;
  std::size_t max_waiting = 1;
  std::chrono::milliseconds head_timeout = default_head_timeout;
  std::chrono::milliseconds read_timeout = default_read_timeout;
  BodyRate body_rate = default_body_rate;
  std::vector<std::thread> io_threads;
  BlockingRunner runner;  // empty: the program's blocking pool
  std::shared_ptr<WakeGate> wake_gate = std::make_shared<WakeGate>();

  // Blocking jobs still running; stop() waits for them, since they post
  // their answers back into the io_context.
  std::mutex jobs_mutex;
  std::condition_variable jobs_done;
  std::size_t jobs = 0;
  bool stopped = false;

  Impl(Router r, std::size_t threads)
      : router(std::move(r)), loops(make_loops(threads)), accept_strand(loops.front()->get_executor()) {
    for (auto& loop : loops) loops_kept.push_back(asio::make_work_guard(*loop));
  }

  static std::vector<std::unique_ptr<asio::io_context>> make_loops(std::size_t threads) {
    std::vector<std::unique_ptr<asio::io_context>> made;
    // Each loop is run by one thread only.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) made.push_back(std::make_unique<asio::io_context>(1));
    return made;
  }

  void job_begin() {
    std::lock_guard lock(jobs_mutex);
    ++jobs;
  }
  void job_end() {
    std::lock_guard lock(jobs_mutex);
    if (--jobs == 0) jobs_done.notify_all();
  }

  void stop() {
    if (stopped) return;
    stopped = true;
    wake_gate->close();
    asio::post(accept_strand, [this] {
      boost::system::error_code ec;
      acceptor.close(ec);
      slot_freed.cancel();
    });
    {
      std::unique_lock lock(jobs_mutex);
      jobs_done.wait(lock, [this] { return jobs == 0; });
    }
    for (auto& loop : loops) loop->stop();
    for (auto& t : io_threads) {
      if (t.joinable()) t.join();
    }
    {
      // What would make way holds the connections' executors: gone while
      // the loop still is.
      std::lock_guard lock(make_way_mutex);
      idle.clear();
      waiting.clear();
      bodies.clear();
    }
    if (!token_file.empty()) api_token_file_remove(*token_files, token_file);
  }
};

namespace {

constexpr std::size_t header_limit = 64 * 1024;

// Wakes the accept loop when it waits at the connection limit. The loop
// states that it waits before it looks for a place, and every change that
// frees or offers a place comes before its call here, so one of the two
// sees the other.
void accept_loop_wake(Server::Impl& server) {
  if (!server.accept_waits.load()) return;
  asio::post(server.accept_strand, [&server] { server.slot_freed.cancel(); });
}

std::uint64_t make_way_enter(Server::Impl& server, std::map<std::uint64_t, std::function<void()>>& list,
                             std::function<void()> give_way) {
  std::lock_guard lock(server.make_way_mutex);
  const std::uint64_t mark = ++server.next_mark;
  list.emplace(mark, std::move(give_way));
  return mark;
}

void make_way_leave(Server::Impl& server, std::map<std::uint64_t, std::function<void()>>& list, std::uint64_t mark) {
  std::lock_guard lock(server.make_way_mutex);
  list.erase(mark);
}

// The longest waiting entry gives way; false when there is none.
bool make_way_oldest(Server::Impl& server, std::map<std::uint64_t, std::function<void()>>& list) {
  std::function<void()> give_way;
  {
    std::lock_guard lock(server.make_way_mutex);
    if (list.empty()) return false;
    give_way = std::move(list.begin()->second);
    list.erase(list.begin());
  }
  give_way();
  return true;
}

// The connection whose body has come slowest so far gives way: closed on
// its own loop, unless its body ended meanwhile. False when none reads a
// body.
bool make_way_slowest_body(Server::Impl& server) {
  std::shared_ptr<BodyMark> slowest;
  {
    std::lock_guard lock(server.make_way_mutex);
    if (server.bodies.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    auto slowest_place = server.bodies.end();
    // Rates compared as received / elapsed, cross-multiplied; the oldest
    // first among equals.
    double slowest_received = 0;
    double slowest_elapsed = 1;
    for (auto place = server.bodies.begin(); place != server.bodies.end(); ++place) {
      const double received = static_cast<double>(place->second->received.load());
      const double elapsed =
          static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now - place->second->head_end).count()) + 1;
      if (slowest_place == server.bodies.end() || received * slowest_elapsed < slowest_received * elapsed) {
        slowest_place = place;
        slowest_received = received;
        slowest_elapsed = elapsed;
      }
    }
    slowest = std::move(slowest_place->second);
    server.bodies.erase(slowest_place);
  }
  server.evicting.fetch_add(1);
  asio::post(slowest->executor, [&server, slowest] {
    if (slowest->stream == nullptr) {
      // The body ended meanwhile: nothing gives way after all.
      server.evicting.fetch_sub(1);
      accept_loop_wake(server);
      return;
    }
    slowest->evicted = true;
    boost::system::error_code ignored;
    slowest->stream->socket().close(ignored);
  });
  return true;
}

// The time limit of what a connection waits on between requests (its next
// head, then its answer's write), moved with every request without touching
// the system's timer: the timer is armed again only when it fires before
// the limit, or when the limit comes nearer than it is armed for. Past the
// limit the connection's socket is closed, which ends what waits on it.
// Lives on the connection's loop only; end() before the stream goes.
class ConnectionDeadline : public std::enable_shared_from_this<ConnectionDeadline> {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ConnectionDeadline(beast::tcp_stream& stream) : stream_(&stream), timer_(stream.get_executor()) {}

  void limit_after(Clock::duration duration) {
    limit_ = Clock::now() + duration;
    if (limit_ < armed_for_) arm();
  }
  void clear() { limit_ = Clock::time_point::max(); }
  void end() {
    stream_ = nullptr;
    timer_.cancel();
  }

 private:
  void arm() {
    armed_for_ = limit_;
    timer_.expires_at(limit_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      // Cancelled: armed again meanwhile, or the connection ended.
      if (error) return;
      self->fired();
    });
  }
  void fired() {
    armed_for_ = Clock::time_point::max();
    if (stream_ == nullptr || limit_ == Clock::time_point::max()) return;
    if (Clock::now() < limit_) {
      arm();
      return;
    }
    boost::system::error_code ignored;
    stream_->socket().close(ignored);
  }

  beast::tcp_stream* stream_;
  asio::steady_timer timer_;
  Clock::time_point limit_ = Clock::time_point::max();
  Clock::time_point armed_for_ = Clock::time_point::max();
};

constexpr auto linger_timeout = std::chrono::seconds(5);
constexpr std::size_t linger_limit = 32 * 1024 * 1024;

// What a connection waiting for its next request head is closed through:
// set and cleared on the connection's strand, where the close runs too.
struct IdleMark {
  beast::tcp_stream* stream = nullptr;
  bool evicted = false;
};

Response run_handler(const Handler& handler, const Request& request) {
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return error_envelope(500, fmt::format("{} handler failed: {}", request.path, e.what()));
  } catch (...) {
    return error_envelope(500, fmt::format("{} handler failed", request.path));
  }
}

// Runs the handler on the blocking pool and resumes the connection's task
// with its answer.
template <class CompletionToken>
auto async_run_blocking(Server::Impl& server, const Route& route, const Request& request, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(Response)>(
      [&server, &handler = route.handler, waits = route.options.waits, &request](auto completion) {
        auto executor = asio::get_associated_executor(completion, server.loops.front()->get_executor());
        auto shared = std::make_shared<decltype(completion)>(std::move(completion));
        auto finish = [&server, shared, executor](Response response) {
          asio::post(executor, [shared, response = std::move(response)]() mutable { (*shared)(std::move(response)); });
          server.job_end();
        };
        server.job_begin();
        if (server.runner) {
          server.runner([&handler, &request, finish] { finish(run_handler(handler, request)); });
        } else {
          // A job the pool cancels (the program is ending) still answers.
          shared::blocking_pool().run_then([&handler, &request] { return run_handler(handler, request); },
                                           [finish, &request](Result<Response> outcome) {
                                             finish(outcome ? std::move(*outcome)
                                                            : error_envelope(500, request.path + " handler failed: " +
                                                                                      outcome.error().message));
                                           },
                                           waits);
        }
      },
      token);
}

// What a wake reaches: the waiting request's timer, on the request's strand,
// while the request waits. Emptied when the wait ends, so that a wake kept
// longer touches nothing of the server.
struct WaitSlot {
  std::mutex mutex;
  bool woken = false;
  std::optional<asio::any_io_executor> executor;
  asio::steady_timer* timer = nullptr;
};

// A request of a waiting route waits here for its wake or its limit, on a
// timer of the connection's own strand: no thread is held meanwhile, so any
// number of requests may wait at once.
// A request that waits does not count among the connections being served;
// at the limit of waiting requests the longest waiting one ends its wait at
// once. True when this wait was ended so: its connection then closes after
// the answer, so that its place goes to another.
asio::awaitable<bool> route_wait(Server::Impl& server, const RouteWait& wait, const Request& request) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(wait.limit);
  auto slot = std::make_shared<WaitSlot>();
  slot->executor = executor;
  slot->timer = &timer;
  Wake wake = [gate = server.wake_gate, slot] {
    std::lock_guard lock(slot->mutex);
    if (slot->woken || !slot->executor) return;
    slot->woken = true;
    // The cancel runs on the request's strand, so after the request has
    // started to wait (or seen `woken` and not waited at all).
    gate->post(*slot->executor, [slot] {
      std::lock_guard cancel_lock(slot->mutex);
      if (slot->timer != nullptr) slot->timer->cancel();
    });
  };
  auto ended_early = std::make_shared<std::atomic<bool>>(false);
  Wake early_end = [wake, ended_early] {
    ended_early->store(true);
    wake();
  };
  // Also runs when the loop drops the request while it waits (the server
  // stops).
  struct Release {
    Server::Impl& server;
    WaitSlot& slot;
    Unwatch unwatch;
    std::uint64_t mark = 0;
    ~Release() {
      if (mark != 0) {
        make_way_leave(server, server.waiting, mark);
        server.waiting_count.fetch_sub(1);
        server.serving.fetch_add(1);
      }
      if (unwatch) unwatch();
      std::lock_guard lock(slot.mutex);
      slot.executor.reset();
      slot.timer = nullptr;
    }
  } release{server, *slot, wait.watch(request, std::move(wake)), 0};
  if (!release.unwatch) co_return false;
  {
    std::lock_guard lock(slot->mutex);
    if (slot->woken) co_return false;
  }
  release.mark = make_way_enter(server, server.waiting, std::move(early_end));
  server.serving.fetch_sub(1);
  accept_loop_wake(server);
  if (server.waiting_count.fetch_add(1) + 1 > server.max_waiting) (void)make_way_oldest(server, server.waiting);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return ended_early->load();
}

Request request_view(const http::request_parser<http::string_body>& parser) {
  const auto& head = parser.get();
  Request request;
  request.method = std::string(head.method_string());
  std::string_view target(head.target().data(), head.target().size());
  auto question = target.find('?');
  // Chosen before it is stored: GCC 12's optimiser warns falsely
  // (-Wstringop-overflow) on a literal assigned to the stored path.
  const std::string_view path = target.substr(0, question);
  request.path = path.empty() ? std::string_view("/") : path;
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : head) {
    request.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

http::response<http::string_body> to_beast(Response&& response, unsigned version, bool keep_alive) {
  http::response<http::string_body> out;
  out.version(version);
  out.result(response.status);
  if (!response.content_type.empty()) out.set(http::field::content_type, response.content_type);
  for (auto& [name, value] : response.headers) out.insert(name, value);
  out.body() = std::move(response.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

// Frees the connection's place under the cap and wakes the accept loop.
void connection_ended(Server::Impl& server, bool evicted) {
  if (evicted) server.evicting.fetch_sub(1);
  server.serving.fetch_sub(1);
  accept_loop_wake(server);
}

using RequestParser = http::request_parser<http::string_body>;

// Reads a head from what has arrived, and receives more only when nothing
// is left to parse: a request whose bytes are there costs no round through
// the loop. The wait for more is a receive, not a readiness wait, which
// would ask the system to watch the socket anew each time; and after a
// receive that drained the socket, the next one waits for the next arrival
// without first asking for bytes. A connection kept open between requests
// so costs the system a wait, a receive and a send a request. The socket is
// in non-blocking mode.
asio::awaitable<boost::system::error_code> head_arrival(beast::tcp_stream& stream, platform::DrainedReceiver& receiver,
                                                        beast::flat_buffer& buffer, RequestParser& parser) {
  bool receive_first = buffer.size() == 0;
  for (;;) {
    if (receive_first) {
      auto [receive_error, received] = co_await receiver.async_receive(
          buffer.prepare(beast::read_size(buffer, header_limit)), asio::as_tuple(asio::use_awaitable));
      buffer.commit(received);
      // The end of the stream is judged by the parser below, which tells a
      // head cut short from a connection closed between requests.
      if (receive_error && receive_error != asio::error::eof) co_return receive_error;
    }
    receive_first = true;
    boost::system::error_code error;
    http::read_header(stream.socket(), buffer, parser, error);
    if (error != asio::error::would_block) co_return error;
  }
}

// Writes an answer at once as far as the socket takes it (most answers
// fit), then the rest as the socket drains, under the write's time limit.
// The head goes out as one piece made by the HTTP library's own field
// writer, beside the body: two buffers for the system, where walking the
// library's serializer costs more than the head is long.
asio::awaitable<boost::system::error_code> answer_write(Server::Impl& server, beast::tcp_stream& stream,
                                                        http::response<http::string_body>& response,
                                                        ConnectionDeadline& deadline) {
  const std::string head =
      beast::buffers_to_string(http::fields::writer(response.base(), response.version(), response.result_int()).get());
  const std::array<asio::const_buffer, 2> wire{asio::buffer(head), asio::buffer(response.body())};
  boost::system::error_code error;
  const std::size_t sent = asio::write(stream.socket(), wire, error);
  if (error != asio::error::would_block) co_return error;
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(wire);
  rest.consume(sent);
  stream.expires_never();
  deadline.limit_after(server.read_timeout);
  auto [rest_error, written] = co_await asio::async_write(stream, rest, asio::as_tuple(asio::use_awaitable));
  (void)written;
  deadline.clear();
  co_return rest_error;
}

// Reads the next request's head. False when the connection is to end: the
// client closed it or went quiet, or sent a head the parser cannot read,
// which is answered plainly first.
asio::awaitable<bool> request_head_read(Server::Impl& server, beast::tcp_stream& stream,
                                        platform::DrainedReceiver& receiver, beast::flat_buffer& buffer,
                                        RequestParser& parser, IdleMark& connection, ConnectionDeadline& deadline) {
  // Until the head has come, the connection is idle: at the connection
  // limit it is closed to make way, the longest idle first.
  auto mark = std::make_shared<IdleMark>();
  mark->stream = &stream;
  const auto executor = stream.get_executor();
  const std::uint64_t place = make_way_enter(server, server.idle, [&server, executor, mark] {
    server.evicting.fetch_add(1);
    asio::post(executor, [&server, mark] {
      if (mark->stream == nullptr) {
        // The head came meanwhile: nothing gives way after all.
        server.evicting.fetch_sub(1);
        accept_loop_wake(server);
        return;
      }
      mark->evicted = true;
      boost::system::error_code ignored;
      mark->stream->socket().close(ignored);
    });
  });
  accept_loop_wake(server);
  deadline.limit_after(server.head_timeout);
  const boost::system::error_code head_error = co_await head_arrival(stream, receiver, buffer, parser);
  deadline.clear();
  make_way_leave(server, server.idle, place);
  mark->stream = nullptr;
  if (mark->evicted) connection.evicted = true;
  if (!head_error) co_return true;
  if (connection.evicted) co_return false;
  if (head_error != http::error::end_of_stream && head_error != asio::error::operation_aborted &&
      head_error != asio::error::bad_descriptor && head_error != asio::error::eof &&
      head_error != asio::error::connection_reset) {
    auto bad = to_beast(text_response(400, "Bad Request"), 11, false);
    stream.expires_after(server.read_timeout);
    co_await http::async_write(stream, bad, asio::as_tuple(asio::use_awaitable));
  }
  co_return false;
}

// Where a request goes, decided from its head alone.
struct RequestRouting {
  GateDecision gate;
  // None when the answer is already known.
  const Route* route = nullptr;
  std::optional<Response> answer;
};

// The security gate first, then the route of the method and path; a path
// known under other methods only gets 405, an unknown one the fallback.
RequestRouting request_route(Server::Impl& server, const Request& request) {
  RequestRouting routing{.gate = security_gate(request, server.port, server.token), .route = nullptr, .answer = {}};
  if (routing.gate.answer) {
    routing.answer = std::move(routing.gate.answer);
    return routing;
  }
  routing.route = server.router.find(request.method, request.path);
  if (!routing.route && server.router.has_path(request.path)) {
    Response not_allowed;
    not_allowed.status = 405;
    not_allowed.headers.add("allow", server.router.methods_of(request.path));
    routing.answer = std::move(not_allowed);
  } else if (!routing.route) {
    routing.route = &server.router.fallback();
  }
  return routing;
}

// When the body read must have ended: the body has not kept its minimum
// rate by then, or its read time limit is over.
std::chrono::steady_clock::time_point body_deadline(const Server::Impl& server, const BodyMark& mark) {
  const auto last = mark.head_end + server.read_timeout;
  const BodyRate& rate = server.body_rate;
  if (rate.bytes_per_second == 0) return last;
  // The rate fails once (now - head end - grace) * rate > received.
  const auto earned = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(mark.received.load()) / static_cast<double>(rate.bytes_per_second)));
  return std::min(last, mark.head_end + rate.grace + earned);
}

// Reads the body into the parser in steps, each under the body's deadline,
// after "100 Continue" when the client waits for it. Meanwhile the
// connection may be closed to make way, the slowest body first. False when
// the connection failed, was closed, or the body came too slowly; a body
// over the limit answers true and sets `over`.
asio::awaitable<bool> body_read_steps(Server::Impl& server, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      RequestParser& parser, IdleMark& connection, bool& over, bool go_on) {
  auto mark = std::make_shared<BodyMark>();
  mark->head_end = std::chrono::steady_clock::now();
  mark->executor = stream.get_executor();
  mark->stream = &stream;
  const std::uint64_t place = [&] {
    std::lock_guard lock(server.make_way_mutex);
    const std::uint64_t taken = ++server.next_mark;
    server.bodies.emplace(taken, mark);
    return taken;
  }();
  accept_loop_wake(server);
  bool ok = true;
  if (go_on) {
    // Sent once the connection counts as reading its body.
    static constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    stream.expires_after(server.read_timeout);
    auto [error, n] = co_await asio::async_write(stream, asio::buffer(continue_line.data(), continue_line.size()),
                                                 asio::as_tuple(asio::use_awaitable));
    (void)n;
    ok = !error;
  }
  while (ok && !parser.is_done()) {
    stream.expires_at(body_deadline(server, *mark));
    auto [error, n] = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    mark->received.store(parser.get().body().size());
    if (error == http::error::body_limit) {
      over = true;
      break;
    }
    ok = !error;
  }
  {
    std::lock_guard lock(server.make_way_mutex);
    server.bodies.erase(place);
  }
  mark->stream = nullptr;
  if (mark->evicted) connection.evicted = true;
  co_return ok && !connection.evicted;
}

// Reads the body under the route's limit into the request. A body over the
// limit or one that is not read leaves the connection unable to carry another
// request, so keep_alive turns false. False when the connection failed.
asio::awaitable<bool> request_body_read(Server::Impl& server, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        RequestParser& parser, RequestRouting& routing, Request& request,
                                        bool& keep_alive, IdleMark& connection) {
  const Route* route = routing.route;
  if (!(route && !routing.answer && !parser.is_done() && route->options.body != BodyMode::ignore)) {
    // The body of a refused request, or of a route that does not look at
    // it, is not read: answer, then close.
    if (!parser.is_done()) keep_alive = false;
    co_return true;
  }
  const std::size_t limit = route->options.body_limit;
  bool over = false;
  auto length = parser.content_length();
  if (length && *length > limit) {
    over = true;
  } else {
    parser.body_limit(limit);
    auto expect = parser.get().find(http::field::expect);
    const bool go_on = expect != parser.get().end() && beast::iequals(expect->value(), "100-continue");
    if (!co_await body_read_steps(server, stream, buffer, parser, connection, over, go_on)) co_return false;
  }
  if (!over) {
    request.body = std::move(parser.get().body());
    co_return true;
  }
  // The rest of the body stays unread, so the connection cannot carry
  // another request.
  keep_alive = false;
  if (route->options.body == BodyMode::extract) {
    routing.answer = text_response(413, "Failed to buffer the request body: length limit exceeded");
  } else if (route->options.body == BodyMode::handler_reads) {
    request.body_over_limit = true;
    request.body = std::move(parser.get().body());
  }
  co_return true;
}

// The route's answer, after its wait, on the blocking pool when the route
// asks for it; the gate's CORS headers added.
asio::awaitable<Response> request_answer(Server::Impl& server, beast::tcp_stream& stream, RequestRouting& routing,
                                         const Request& request, bool& keep_alive) {
  std::optional<Response> answer = std::move(routing.answer);
  if (!answer) {
    // A handler may take long; the read timeout is for the client only.
    stream.expires_never();
    const Route* route = routing.route;
    if (route->wait.watch && co_await route_wait(server, route->wait, request)) keep_alive = false;
    if (route->options.blocking) {
      answer = co_await async_run_blocking(server, *route, request, asio::use_awaitable);
    } else {
      answer = run_handler(route->handler, request);
    }
  }
  const GateDecision& gate = routing.gate;
  if (!gate.allow_origin.empty() && !(request.method == "OPTIONS" && gate.answer)) {
    // Preflight answers carry their CORS headers already.
    if (!answer->headers.find("access-control-allow-origin")) cors_headers_add(*answer, gate.allow_origin);
  }
  co_return std::move(*answer);
}

// Lingering close: a client still sending a body that was not read would
// otherwise get a reset instead of the answer. Drop a bounded amount, in
// bounded time, without keeping it; past as many closing connections as
// the cap allows, close at once.
asio::awaitable<void> lingering_close(Server::Impl& server, beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (server.closing.fetch_add(1) < server.max_connections) {
    // On the heap and only here, so that connections being served do not
    // carry it.
    std::vector<char> sink(64 * 1024);
    std::size_t drained = 0;
    stream.expires_after(linger_timeout);
    while (drained < linger_limit) {
      auto [error, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      if (error) break;
      drained += n;
    }
  }
  server.closing.fetch_sub(1);
}

asio::awaitable<void> session(Server::Impl& server, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  IdleMark gave_way;  // whether the connection was closed to make way
  auto deadline = std::make_shared<ConnectionDeadline>(stream);
  boost::system::error_code non_blocking_failed;
  stream.socket().non_blocking(true, non_blocking_failed);
  if (non_blocking_failed) {
    connection_ended(server, false);
    co_return;
  }
  platform::DrainedReceiver receiver(stream.socket());
  for (;;) {
    RequestParser parser;
    parser.header_limit(header_limit);
    // The limit depends on the route, which is known only after the head;
    // the parser would otherwise judge the declared length against its own
    // default while reading the head.
    parser.body_limit(boost::none);
    if (!co_await request_head_read(server, stream, receiver, buffer, parser, gave_way, *deadline)) break;

    Request request = request_view(parser);
    const unsigned version = parser.get().version();
    bool keep_alive = parser.get().keep_alive();
    // Which of two Host lines names the server is unknowable: refused, as
    // HTTP/1.1 requires, before the gate or a route looks at either.
    const bool hosts_clash = parser.get().count(http::field::host) > 1;
    if (hosts_clash) keep_alive = false;
    RequestRouting routing = hosts_clash ? RequestRouting{.gate = {}, .route = nullptr, .answer = text_response(400, "Bad Request")}
                                         : request_route(server, request);
    if (!co_await request_body_read(server, stream, buffer, parser, routing, request, keep_alive, gave_way)) break;
    Response answer = co_await request_answer(server, stream, routing, request, keep_alive);
    if (answer.file_body) {
      if (!co_await file_answer_write(stream, std::move(answer), version, keep_alive, server.read_timeout) || !keep_alive)
        break;
      continue;
    }

    auto response = to_beast(std::move(answer), version, keep_alive);
    if (co_await answer_write(server, stream, response, *deadline) || !keep_alive) break;
  }
  deadline->end();
  connection_ended(server, gave_way.evicted);
  // Closed already, and nothing of its client is waited for.
  if (gave_way.evicted) co_return;
  co_await lingering_close(server, stream);
}

// Runs on the accept strand. Past the cap, the connection just accepted
// takes the place of the longest idle one, else of the one slowest with its
// body; with neither it waits, and further connections wait in the listen
// backlog, until a connection ends, turns idle or begins a body.
asio::awaitable<void> accept_loop(Server::Impl& server) {
  asio::steady_timer pause(server.accept_strand);
  for (;;) {
    // Each connection stays on one loop, taken in turn: its time-limit
    // handlers and its task run on that loop's one thread.
    auto& loop = *server.loops[server.next_loop];
    server.next_loop = (server.next_loop + 1) % server.loops.size();
    auto [error, socket] = co_await server.acceptor.async_accept(loop, asio::as_tuple(asio::use_awaitable));
    if (error) {
      if (error == asio::error::operation_aborted || !server.acceptor.is_open()) co_return;
      // Out of descriptors or similar: wait a little instead of spinning.
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Programs the process starts never hold the connection.
    (void)platform::descriptor_close_on_exec(socket.native_handle());
    while (server.serving.load() >= server.max_connections + server.evicting.load()) {
      // Said before looking, so that a place offered after the look wakes
      // the wait below.
      server.accept_waits.store(true);
      if (server.serving.load() < server.max_connections + server.evicting.load()) break;
      if (make_way_oldest(server, server.idle) || make_way_slowest_body(server)) continue;
      server.slot_freed.expires_at(asio::steady_timer::time_point::max());
      co_await server.slot_freed.async_wait(asio::as_tuple(asio::use_awaitable));
      if (!server.acceptor.is_open()) co_return;
    }
    server.accept_waits.store(false);
    server.serving.fetch_add(1);
    auto connection_loop = socket.get_executor();
    asio::co_spawn(connection_loop, session(server, std::move(socket)), asio::detached);
  }
}

}  // namespace

ConnectionLimits connection_limits_for(std::size_t descriptors) {
  // What the rest of the program holds: databases, devices, libraries,
  // outside calls.
  constexpr std::size_t kept_for_the_program = 256;
  constexpr std::size_t least = 16;
  // Each connection costs memory too; past this many the descriptors are
  // not what runs out.
  constexpr std::size_t most = 16'384;
  const std::size_t share = descriptors > kept_for_the_program ? (descriptors - kept_for_the_program) / 4 : 0;
  const std::size_t each = std::clamp(share, least, most);
  return {each, each};
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { stop(); }
std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->token; }
const std::string& Server::token_file() const { return impl_->token_file; }
void Server::stop() {
  if (impl_) impl_->stop();
}

Result<std::unique_ptr<Server>> http_api_router(Router router, ServerOptions options) {
  auto impl = std::make_unique<Server::Impl>(std::move(router), options.io_threads);
  impl->log = options.log ? options.log : [](std::string_view line) { std::cerr << line << std::endl; };
  if (options.token.empty()) {
    auto token = api_token_generate();
    if (!token) return std::unexpected(token.error());
    impl->token = std::move(*token);
  } else {
    impl->token = std::move(options.token);
  }

  // The first free port of the range; only "address in use" moves on.
  boost::system::error_code last_error = asio::error::address_in_use;
  bool bound = false;
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  for (unsigned port = options.first_port; port <= options.last_port; ++port) {
    boost::system::error_code ec;
    tcp::acceptor acceptor(impl->accept_strand);
    acceptor.open(tcp::v4(), ec);
    if (!ec && !platform::descriptor_close_on_exec(acceptor.native_handle())) {
      ec = boost::system::error_code(errno, boost::system::system_category());
    }
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(loopback, static_cast<std::uint16_t>(port)), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec == asio::error::address_in_use) {
      impl->log(fmt::format("[deskshell-api] http://127.0.0.1:{} is already in use, trying next port.", port));
      last_error = ec;
      continue;
    }
    if (ec) return fail(ec.message());
    impl->acceptor = std::move(acceptor);
    impl->port = static_cast<std::uint16_t>(port);
    bound = true;
    break;
  }
  if (!bound) return fail(last_error.message());

  if (options.published) options.published->publish(impl->port);
  impl->log(fmt::format("[deskshell-api] listening on http://127.0.0.1:{}", impl->port));

  if (!options.folder_key.empty()) {
    if (options.token_files) impl->token_files = options.token_files;
    auto file = api_token_file_write(*impl->token_files, options.folder_key, impl->token);
    if (file) {
      impl->token_file = std::move(*file);
    } else {
      impl->log(fmt::format("[deskshell-api] cannot write the API token file: {}", file.error().message));
    }
  }

  impl->runner = std::move(options.blocking);
  const ConnectionLimits limits = connection_limits_for(platform::descriptor_limit().soft);
  impl->max_connections = std::max<std::size_t>(1, options.max_connections ? options.max_connections : limits.serving);
  impl->max_waiting = std::max<std::size_t>(1, options.max_waiting ? options.max_waiting : limits.waiting);
  impl->head_timeout = options.head_timeout;
  impl->read_timeout = options.read_timeout;
  impl->body_rate = options.body_rate;

  Server::Impl& state = *impl;
  asio::co_spawn(state.accept_strand, accept_loop(state), asio::detached);
  // On one processor a loop that looks instead of sleeping only keeps its
  // client from running, so there it sleeps at once.
  const auto spin = platform::processors_usable() > 1 ? options.idle_spin : std::chrono::microseconds::zero();
  for (auto& loop : state.loops) {
    state.io_threads.emplace_back([&loop = *loop, spin] { platform::run_spinning(loop, spin); });
  }
  return std::make_unique<Server>(std::move(impl));
}

std::unique_ptr<Server> http_api_serve(Router router, ServerOptions options) {
  auto log = options.log ? options.log : [](std::string_view line) { std::cerr << line << std::endl; };
  auto server = http_api_router(std::move(router), std::move(options));
  if (!server) {
    log(fmt::format("[deskshell-api] server stopped: {}", server.error().message));
    return nullptr;
  }
  return std::move(*server);
}

Result<std::string> app_api_port(const PublishedPort& published, PortWait wait) {
  for (int look = 0; look < wait.looks && !published.ready(); ++look) std::this_thread::sleep_for(wait.interval);
  if (!published.ready()) return fail("Local API server is not running");
  return std::to_string(published.port());
}


}  // namespace vontrel::http_api
