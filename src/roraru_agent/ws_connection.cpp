#include "roraru_agent/ws_connection.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <optional>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "http_api/answer_budget.hpp"
#include "roraru_agent/agent_log.hpp"
#include "roraru_agent/downsync.hpp"
#include "roraru_agent/roraru_messages.hpp"
#include "roraru_agent/roraru_session.hpp"
#include "roraru_agent/ws_url.hpp"
#include "shared/json.hpp"
#include "shared/json_writer.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

// Over a plain socket: run_bounded bounds every step, and a timed stream's
// operations, nested in every TLS and WebSocket operation, made this file
// take 60% longer to compile.
using PlainSocket = websocket::stream<tcp::socket>;
using SecureSocket = websocket::stream<beast::ssl_stream<tcp::socket>>;

// The run's own I/O context: every handler runs on the run's thread, inside
// pump(), so nothing of the run is ever touched by two threads.
class RunIo {
 public:
  asio::io_context& context() { return context_; }

  // Runs handlers until `done` is set or the deadline passes.
  bool pump(const bool& done, Clock::time_point deadline) {
    while (!done) {
      if (context_.stopped()) context_.restart();
      if (context_.run_one_until(deadline) == 0) return done;
    }
    return true;
  }

 private:
  asio::io_context context_{1};
};

// Runs one asynchronous step to its end or to the deadline; at the deadline
// the socket is closed, which makes the step end with an error at once.
template <class Socket, class Start>
ErrorCode run_bounded(RunIo& io, Socket& socket, Clock::time_point deadline, Start start) {
  bool done = false;
  ErrorCode result;
  start([&done, &result](ErrorCode error, auto&&...) {
    result = error;
    done = true;
  });
  if (io.pump(done, deadline)) return result;
  ErrorCode ignored;
  beast::get_lowest_layer(socket).close(ignored);
  io.pump(done, Clock::now() + std::chrono::seconds(5));
  return asio::error::timed_out;
}

std::string ws_error_text(const ErrorCode& error) {
  return error == asio::error::timed_out ? std::string("timed out") : error.message();
}

template <class Socket>
Result<void> ws_open(RunIo& io, Socket& socket, const WsAddress& address, const WsTimings& timings) {
  const auto deadline = Clock::now() + timings.io_limit;
  tcp::resolver resolver(io.context());
  tcp::resolver::results_type endpoints;
  bool resolved = false;
  ErrorCode resolve_error;
  resolver.async_resolve(address.host, address.port, [&](ErrorCode error, tcp::resolver::results_type results) {
    resolve_error = error;
    endpoints = std::move(results);
    resolved = true;
  });
  if (!io.pump(resolved, deadline)) {
    resolver.cancel();
    io.pump(resolved, Clock::now() + std::chrono::seconds(1));
    return fail("WebSocket connect: timed out");
  }
  if (resolve_error || endpoints.empty()) {
    return fail(fmt::format("WebSocket connect: {}:{} could not resolve to any address ({})", address.host,
                            address.port, resolve_error ? resolve_error.message() : "no address"));
  }
  // The addresses are tried in turn until one connects.
  ErrorCode error = run_bounded(io, socket, deadline, [&](auto handler) {
    asio::async_connect(beast::get_lowest_layer(socket), endpoints, std::move(handler));
  });
  if (error) return fail("WebSocket connect: " + ws_error_text(error));
  if constexpr (std::is_same_v<Socket, SecureSocket>) {
    auto& tls = socket.next_layer();
    ErrorCode literal;
    (void)asio::ip::make_address(address.host, literal);
    // SNI names a host, never an address literal.
    if (literal && SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()) != 1) {
      return fail("WebSocket connect: the host name cannot be sent for TLS");
    }
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(address.host));
    error = run_bounded(io, socket, deadline,
                        [&](auto handler) { tls.async_handshake(ssl::stream_base::client, std::move(handler)); });
    if (error) return fail("WebSocket connect: " + ws_error_text(error));
  }
  // The opening handshake carries nothing of the agent's own: it
  // authenticates with its first message.
  socket.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(http::field::user_agent); }));
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = timings.io_limit;  // the closing handshake as well
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  socket.set_option(limits);
  // A message past the limit ends the read with an error, and the run with
  // "WebSocket read: {}".
  socket.read_message_max(center_message_limit);
  error = run_bounded(io, socket, deadline, [&](auto handler) {
    socket.async_handshake(address.authority, address.target, std::move(handler));
  });
  if (error) return fail("WebSocket connect: " + ws_error_text(error));
  return {};
}

bool is_end_of_frames(const ErrorCode& error) {
  return error == websocket::error::closed || error == asio::error::eof || error == ssl::error::stream_truncated;
}

// The agent authenticates with its first message.
template <class Socket>
Result<void> ws_authenticate(RunIo& io, Socket& socket, const std::string& token, const WsTimings& timings) {
  Json auth = Json::object();
  auth["type"] = "auth";
  auth["token"] = token;
  const std::string auth_text = shared::to_compact_json(auth, shared::FloatLayout::signed_exponent);
  socket.text(true);
  ErrorCode error = run_bounded(io, socket, Clock::now() + timings.io_limit,
                                [&](auto handler) { socket.async_write(asio::buffer(auth_text), std::move(handler)); });
  if (error) return fail("WebSocket authentication send: " + ws_error_text(error));
  agent_log("Roraru WebSocket connected");
  return {};
}

// Whatever the Close gave, the run ends in order after it.
template <class Socket>
Result<void> ws_close_in_order(RunIo& io, Socket& socket, const WsTimings& timings) {
  (void)run_bounded(io, socket, Clock::now() + timings.io_limit,
                    [&](auto handler) { socket.async_close(websocket::close_reason(), std::move(handler)); });
  return {};
}

// One read is always outstanding; Pings are answered inside it with the
// same payload, and a Close of the center is answered before it ends.
template <class Socket>
struct FrameReader {
  explicit FrameReader(Socket& reading) : socket(reading) {}

  Socket& socket;
  beast::flat_buffer frame;
  bool done = false;
  ErrorCode error;

  void read_next() {
    frame.clear();
    done = false;
    socket.async_read(frame, [this](ErrorCode failure, std::size_t) {
      error = failure;
      done = true;
    });
  }
};

// A frame that arrived: handled, and the next read started; or the run's
// end (nullopt while the run goes on).
template <class Socket>
std::optional<Result<void>> ws_frame_take(FrameReader<Socket>& reader, CenterClient& client, const AgentConfig& config,
                                          const std::string& token) {
  if (reader.error) {
    if (is_end_of_frames(reader.error)) return Result<void>{};
    return fail("WebSocket read: " + reader.error.message());
  }
  if (reader.socket.got_text()) {
    auto handled = roraru_handle_message(client, config, token, beast::buffers_to_string(reader.frame.data()));
    if (!handled) return handled;
  }
  reader.read_next();
  return std::nullopt;
}

// The run's timed duties: the configuration check, the downsync poll and
// the session's refresh.
struct RunTicks {
  Clock::time_point config_due;
  Clock::time_point poll_due;
  Clock::time_point refresh_due;

  Clock::time_point next() const { return std::min({config_due, poll_due, refresh_due}); }
};

enum class TickStep { go_on, close };

// The first duty that is due runs. A tick missed while the run was busy
// comes on the next turn.
Result<TickStep> ws_due_tick_run(RunTicks& ticks, CenterClient& client, const AgentConfig& config,
                                 const std::string& token, const WsTimings& timings) {
  const auto now = Clock::now();
  if (now >= ticks.config_due) {
    ticks.config_due += timings.config_check;
    auto current = load_agent_config();
    if (!current || !current->has_value() || **current != config) return TickStep::close;
    return TickStep::go_on;
  }
  if (now >= ticks.poll_due) {
    ticks.poll_due += timings.downsync_poll;
    auto polled = roraru_pending_downsync(client, config, token);
    if (!polled) return std::unexpected(polled.error());
    return TickStep::go_on;
  }
  if (now >= ticks.refresh_due) {
    agent_log("refreshing Roraru session");
    return TickStep::close;
  }
  return TickStep::go_on;
}

template <class Socket>
Result<void> ws_serve(RunIo& io, Socket& socket, CenterClient& client, const AgentConfig& config,
                      const std::string& token, const StopFlag& stop_requested, const WsTimings& timings) {
  if (auto sent = ws_authenticate(io, socket, token, timings); !sent) return sent;
  const auto started = Clock::now();
  RunTicks ticks{started, started + timings.downsync_poll, started + timings.session_refresh};
  // The frame buffer keeps its room from one message to the next: it holds
  // a message's worth of the program's budget of answer bytes for the run.
  http_api::AnswerBytes frame_bytes(http_api::outside_answer_budget());
  if (!frame_bytes.hold(center_message_limit)) {
    return fail("WebSocket read: " + http_api::answer_budget_exceeded_text(http_api::outside_answer_budget().bytes()));
  }
  FrameReader<Socket> reader(socket);
  reader.read_next();
  for (;;) {
    if (stop_requested.load()) return ws_close_in_order(io, socket, timings);
    io.pump(reader.done, std::min(Clock::now() + timings.wake_up, ticks.next()));
    if (reader.done) {
      if (auto ended = ws_frame_take(reader, client, config, token)) return *ended;
      continue;
    }
    auto step = ws_due_tick_run(ticks, client, config, token, timings);
    if (!step) return std::unexpected(step.error());
    if (*step == TickStep::close) return ws_close_in_order(io, socket, timings);
  }
}

}  // namespace

Result<void> roraru_ws_connect(CenterClient& client, const AgentConfig& config, const StopFlag& stop_requested,
                               const WsTimings& timings) {
  auto token = roraru_open_session(client, config);
  if (!token) return std::unexpected(token.error());
  auto url = roraru_ws_url(config.roraru_url);
  if (!url) return std::unexpected(url.error());
  auto address = ws_address_parse(*url);
  if (!address) return fail("WebSocket connect: " + address.error().message);

  RunIo io;
  if (!address->tls) {
    PlainSocket socket(io.context());
    auto opened = ws_open(io, socket, *address, timings);
    if (!opened) return opened;
    return ws_serve(io, socket, client, config, *token, stop_requested, timings);
  }
  ssl::context tls(ssl::context::tls_client);
  ErrorCode error;
  tls.set_default_verify_paths(error);
  if (error) return fail("WebSocket connect: system root certificates: " + error.message());
  if (const std::string& extra = client.extra_ca_file(); !extra.empty()) {
    tls.load_verify_file(extra, error);
    if (error) return fail("WebSocket connect: " + extra + ": " + error.message());
  }
  SecureSocket socket(io.context(), tls);
  auto opened = ws_open(io, socket, *address, timings);
  if (!opened) return opened;
  return ws_serve(io, socket, client, config, *token, stop_requested, timings);
}

}  // namespace vontrel::roraru_agent
