// The server's start, its accepting and its stop: the listener bound on the
// first free port of the range, the accept loop that hands each connection
// to a loop of its own under the connection cap, and the end that waits for
// running handlers. What a connection does after its accept lives in
// server_connection.
#include "http_api/server.hpp"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http_api/server_connection.hpp"
#include "http_api/server_fairness.hpp"
#include "http_api/server_state.hpp"
#include "http_api/server_stop_answers.hpp"
#include "platform/asio/spinning_run.hpp"
#include "platform/core/descriptors.hpp"
#include "platform/core/processors.hpp"
#include "shared/http_headers.hpp"
#include "shared/number_text.hpp"

namespace vontrel::http_api {

void PublishedPort::publish(std::uint16_t port) {
  if (claimed_.exchange(true)) return;
  port_.store(port, std::memory_order_release);
  ready_.store(true, std::memory_order_release);
}

bool Server::Impl::stop(bool bounded) {
  if (finished) return true;
  if (!stopped) {
    stopped = true;
    wake_gate->close();
    asio::post(accept_strand, [this] {
      boost::system::error_code ec;
      acceptor.close(ec);
      slot_freed.cancel();
    });
  }
  {
    std::unique_lock lock(jobs_mutex);
    const auto settled = [this] { return jobs == 0; };
    if (!bounded) {
      jobs_done.wait(lock, settled);
    } else if (!jobs_done.wait_for(lock, stop_job_limit, settled)) {
      // A job still running would post its answer into a loop that is
      // gone: the loops are left to the process's end, which the caller
      // makes at once. Its client is told first, then what the run made
      // goes.
      lock.unlock();
      (void)serving::unfinished_calls_answer(*this);
      if (!token_file.empty()) api_token_file_remove(*token_files, token_file);
      return false;
    }
  }
  finished = true;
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
  return true;
}

namespace {

using serving::make_way_oldest;
using serving::make_way_slowest_body;
using serving::session;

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
      // Out of descriptors (the system says so before it looks for a
      // connection): the spare one takes a connection that waits, for as
      // long as it takes to tell its client, instead of leaving it
      // unanswered.
      server.spare.take();
      const bool no_descriptors = error == asio::error::no_descriptors ||
                                  error == boost::system::errc::too_many_files_open_in_system;
      if (no_descriptors && server.spare.release()) {
        tcp::socket refused(loop);
        boost::system::error_code refused_error;
        server.acceptor.non_blocking(true, refused_error);
        if (!refused_error) server.acceptor.accept(refused, refused_error);
        if (!refused_error) {
          asio::co_spawn(server.accept_strand, serving::refused_connection_answer(server, std::move(refused)),
                         asio::detached);
          continue;
        }
        server.spare.take();
      }
      // Or similar: wait a little instead of spinning.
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

Result<std::chrono::microseconds> idle_spin_setting(const std::optional<std::string>& text) {
  if (!text) return default_idle_spin;
  const auto micros = shared::parse_i64_text(shared::text_trim_owned(*text));
  if (!micros || *micros < 0 || *micros > max_idle_spin.count()) {
    return fail(fmt::format("{} takes a whole number of microseconds from 0 to {}, not \"{}\"", idle_spin_variable,
                            max_idle_spin.count(), *text));
  }
  return std::chrono::microseconds(*micros);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() {
  if (impl_) impl_->stop(false);
}
std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->token; }
const std::string& Server::token_file() const { return impl_->token_file; }
bool Server::stop() { return !impl_ || impl_->stop(true); }

namespace {

// The token given, else a new one.
Result<std::string> server_token(std::string given) {
  if (given.empty()) return api_token_generate();
  return given;
}

// A listener on loopback at `port`, its descriptor kept from the programs
// the process starts.
boost::system::error_code listener_open(tcp::acceptor& acceptor, unsigned port) {
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec && !platform::descriptor_close_on_exec(acceptor.native_handle())) {
    ec = boost::system::error_code(errno, boost::system::system_category());
  }
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(loopback, static_cast<std::uint16_t>(port)), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// The first free port of the range; only "address in use" moves on.
Result<void> listener_bind(Server::Impl& impl, unsigned first_port, unsigned last_port) {
  boost::system::error_code last_error = asio::error::address_in_use;
  for (unsigned port = first_port; port <= last_port; ++port) {
    tcp::acceptor acceptor(impl.accept_strand);
    const boost::system::error_code ec = listener_open(acceptor, port);
    if (ec == asio::error::address_in_use) {
      impl.log(fmt::format("[deskshell-api] http://127.0.0.1:{} is already in use, trying next port.", port));
      last_error = ec;
      continue;
    }
    if (ec) return fail(ec.message());
    impl.acceptor = std::move(acceptor);
    impl.port = static_cast<std::uint16_t>(port);
    return {};
  }
  return fail(last_error.message());
}

// A token file that cannot be written is logged; the server serves on.
void token_file_write(Server::Impl& impl, const ServerOptions& options) {
  if (options.token_files) impl.token_files = options.token_files;
  auto file = api_token_file_write(*impl.token_files, options.folder_key, impl.token);
  if (file) {
    impl.token_file = std::move(*file);
  } else {
    impl.log(fmt::format("[deskshell-api] cannot write the API token file: {}", file.error().message));
  }
}

void serving_limits_set(Server::Impl& impl, const ServerOptions& options) {
  const ConnectionLimits limits = connection_limits_for(platform::descriptor_limit().soft);
  impl.max_connections = std::max<std::size_t>(1, options.max_connections ? options.max_connections : limits.serving);
  impl.max_waiting = std::max<std::size_t>(1, options.max_waiting ? options.max_waiting : limits.waiting);
  impl.head_timeout = options.head_timeout;
  impl.read_timeout = options.read_timeout;
  impl.body_rate = options.body_rate;
}

void server_loops_start(Server::Impl& state, std::chrono::microseconds idle_spin) {
  asio::co_spawn(state.accept_strand, accept_loop(state), asio::detached);
  // On one processor a loop that looks instead of sleeping only keeps its
  // client from running, so there it sleeps at once.
  const auto spin = platform::processors_usable() > 1 ? idle_spin : std::chrono::microseconds::zero();
  for (auto& loop : state.loops) {
    // A timer makes the loop's system watcher now, while descriptors are
    // there: made at a connection's first accept, it would need one of its
    // own, and fail when the process has none left.
    (void)asio::steady_timer(*loop);
    state.io_threads.emplace_back([&loop = *loop, spin] { platform::run_spinning(loop, spin); });
  }
}

}  // namespace

Result<std::unique_ptr<Server>> http_api_router(Router router, ServerOptions options) {
  auto impl = std::make_unique<Server::Impl>(std::move(router), options.io_threads);
  impl->log = options.log ? options.log : [](std::string_view line) { std::cerr << line << std::endl; };
  auto token = server_token(std::move(options.token));
  if (!token) return std::unexpected(token.error());
  impl->token = std::move(*token);

  if (auto bound = listener_bind(*impl, options.first_port, options.last_port); !bound) {
    return std::unexpected(bound.error());
  }
  if (options.published) options.published->publish(impl->port);
  impl->log(fmt::format("[deskshell-api] listening on http://127.0.0.1:{}", impl->port));
  if (!options.folder_key.empty()) token_file_write(*impl, options);

  impl->runner = std::move(options.blocking);
  serving_limits_set(*impl, options);
  server_loops_start(*impl, options.idle_spin);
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
