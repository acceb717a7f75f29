/*
 * Runs request and reply commands over a WebSocket to Chrome. A command goes from devtools_call
 * through devtools_command_message to devtools_exchange, which writes it and then reads messages
 * until the one with its id. Events met on the way are put in the connection's queue, where
 * devtools_wait_event looks before it reads the socket. Underneath, DevtoolsSocket starts the
 * asynchronous reads and writes and sleeps on one timer until a completion handler or the deadline
 * wakes it. A passed deadline travels up as an empty optional, apart from real errors, until
 * devtools_call turns it into a timeout text.
 */
#include "output/devtools.hpp"

#include <charconv>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "records/json_text.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::output {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using ErrorCode = boost::system::error_code;

// What one finished WebSocket read brought.
struct DevtoolsFrame {
  ErrorCode error;
  bool text = false;
  std::string data;
};

// The WebSocket with its read and write in flight. Completion handlers hold
// the socket, so a connection dropped during a read is freed only when that
// read has ended.
class DevtoolsSocket : public std::enable_shared_from_this<DevtoolsSocket> {
 public:
  explicit DevtoolsSocket(asio::any_io_executor executor) : ws(executor), wake(executor) {}

  // Waits until the read in flight (started when none is) has finished or
  // the deadline passes; none at the deadline.
  Task<std::optional<DevtoolsFrame>> next_frame(DevtoolsClock::time_point deadline) {
    // A frame left by an operation that gave up is handed out before a new read starts. Beast
    // allows one read at a time on a stream, so a read still in flight is waited for rather than
    // started twice.
    if (!arrived && !reading) start_read();
    if (!co_await wait_until([this] { return arrived.has_value(); }, deadline)) co_return std::nullopt;
    auto frame = std::move(*arrived);
    // Moving the frame out leaves the optional engaged; without the reset the next call would
    // return an emptied frame instead of reading.
    arrived.reset();
    co_return frame;
  }

  // Writes one text message; none at the deadline (the write then goes on).
  Task<std::optional<ErrorCode>> write_text(std::string text, DevtoolsClock::time_point deadline) {
    // An earlier write that outlived its deadline may still be sending from `outgoing`, and a
    // stream takes one write at a time. This wait and the one for completion share the same
    // deadline.
    if (!co_await wait_until([this] { return !writing; }, deadline)) co_return std::nullopt;
    writing = true;
    // Drops the outcome of an abandoned write, which the wait below would otherwise take for this
    // one's.
    written.reset();
    // The text is kept in the socket, not in the coroutine, because the write can go on after this
    // coroutine has returned at its deadline.
    outgoing = std::move(text);
    ws.text(true);
    ws.async_write(asio::buffer(outgoing), [self = shared_from_this()](ErrorCode error, std::size_t) {
      self->writing = false;
      self->written = error;
      self->wake.cancel();
    });
    if (!co_await wait_until([this] { return written.has_value(); }, deadline)) co_return std::nullopt;
    auto outcome = *written;
    written.reset();
    co_return outcome;
  }

  void close() {
    // The overload with an error code does not throw, which matters because the connection's
    // destructor calls this, possibly after devtools_close already did.
    ErrorCode ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws;

 private:
  void start_read() {
    reading = true;
    ws.async_read(buffer, [self = shared_from_this()](ErrorCode error, std::size_t) {
      self->reading = false;
      self->arrived = DevtoolsFrame{error, self->ws.got_text(), beast::buffers_to_string(self->buffer.data())};
      // The payload has been copied out above. Without this the next message would be appended
      // behind the old one.
      self->buffer.consume(self->buffer.size());
      self->wake.cancel();
    });
  }

  // Handlers run on the one thread of the executor, so `ready` cannot change
  // between its test and the wait; every completion cancels the wait.
  Task<bool> wait_until(std::function<bool()> ready, DevtoolsClock::time_point deadline) {
    // The condition is tested before the deadline, so something already finished counts even when
    // the deadline has passed. The loop is needed because reads and writes share the timer: a
    // finished read also wakes a wait for a write, which must then test again.
    while (!ready()) {
      if (DevtoolsClock::now() >= deadline) co_return false;
      wake.expires_at(deadline);
      // The handlers' cancel ends this wait with an error; as_tuple returns that as a value
      // instead of throwing it.
      co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return true;
  }

  beast::flat_buffer buffer;
  bool reading = false;
  std::optional<DevtoolsFrame> arrived;
  bool writing = false;
  std::string outgoing;
  std::optional<ErrorCode> written;
  asio::steady_timer wake;
};

DevtoolsConnection::DevtoolsConnection(std::shared_ptr<DevtoolsSocket> socket) : socket(std::move(socket)) {}

DevtoolsConnection::~DevtoolsConnection() {
  if (socket) socket->close();
}

void devtools_close(DevtoolsConnection& connection) {
  if (connection.socket) connection.socket->close();
}

// Helpers of the operations below, outside an anonymous namespace since
// coroutine frames hold them.
namespace devtools_detail {

// "ws://127.0.0.1:{port}{path}" as the preparation builds it.
struct DevtoolsAddress {
  std::uint16_t port = 0;
  std::string path;
};

std::optional<DevtoolsAddress> devtools_address_parse(std::string_view endpoint) {
  constexpr std::string_view prefix = "ws://127.0.0.1:";
  if (!endpoint.starts_with(prefix)) return std::nullopt;
  endpoint.remove_prefix(prefix.size());
  const auto slash = endpoint.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  DevtoolsAddress address;
  auto [end, error] = std::from_chars(endpoint.data(), endpoint.data() + slash, address.port);
  if (error != std::errc() || end != endpoint.data() + slash) return std::nullopt;
  address.path = std::string(endpoint.substr(slash));
  return address;
}

// The match is strict: for id 3, neither the text "3" nor 3.0 is the reply.
bool devtools_is_reply(const Json& message, std::uint64_t id) {
  const auto found = message.find("id");
  return found != message.end() && found->is_number_unsigned() && found->get<std::uint64_t>() == id;
}

// Makes room before adding, so the limit is never exceeded: of 130 events numbered from 0, numbers
// 2 to 129 remain.
void devtools_queue_event(DevtoolsConnection& connection, Json message) {
  while (connection.events.size() >= devtools_event_limit) connection.events.pop_front();
  connection.events.push_back(std::move(message));
}

// With no session attached, an event that carries a session id does not match; with one attached,
// the ids must be equal, and an event without an id does not match.
bool devtools_event_matches(const DevtoolsConnection& connection, const Json& message, std::string_view method) {
  if (!message.is_object()) return false;
  const auto name = message.find("method");
  if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>() != method) return false;
  const auto session = message.find("sessionId");
  const bool has_session = session != message.end() && session->is_string();
  if (!connection.session_id) return !has_session;
  return has_session && session->get_ref<const std::string&>() == *connection.session_id;
}

Json devtools_params_of(const Json& message) {
  const auto params = message.find("params");
  return params == message.end() ? Json(nullptr) : *params;
}

}  // namespace devtools_detail

using namespace devtools_detail;

Task<Result<std::unique_ptr<DevtoolsConnection>>> devtools_connect(std::string endpoint,
                                                                   DevtoolsClock::duration limit) {
  auto address = devtools_address_parse(endpoint);
  if (!address) co_return fail("Invalid Chrome debugging endpoint.");
  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<DevtoolsSocket>(executor);
  auto& stream = beast::get_lowest_layer(socket->ws);
  // Set once, so connect and handshake draw on the same limit instead of getting one each.
  stream.expires_after(limit);
  const asio::ip::tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), address->port);
  auto [connect_error] = co_await stream.async_connect(target, asio::as_tuple(asio::use_awaitable));
  if (connect_error) co_return fail(connect_error.message());
  // The stream's own limit covers the handshake; the WebSocket's timers
  // stay off, so a quiet browser is never dropped between sends.
  websocket::stream_base::timeout none{};
  none.handshake_timeout = websocket::stream_base::none();
  none.idle_timeout = websocket::stream_base::none();
  none.keep_alive_pings = false;
  socket->ws.set_option(none);
  auto [handshake_error] = co_await socket->ws.async_handshake(fmt::format("127.0.0.1:{}", address->port),
                                                               address->path, asio::as_tuple(asio::use_awaitable));
  if (handshake_error) co_return fail(handshake_error.message());
  // The expiry set above would otherwise still apply to later reads and end the connection once it
  // passed. From here the deadlines of the single operations bound the waiting.
  stream.expires_never();
  co_return std::make_unique<DevtoolsConnection>(std::move(socket));
}

Json devtools_command_message(const DevtoolsConnection& connection, std::uint64_t id, std::string_view method,
                              Json params) {
  Json message = Json::object();
  message["id"] = id;
  message["method"] = std::string(method);
  message["params"] = params.is_null() ? Json::object() : std::move(params);
  if (connection.session_id && !method.starts_with("Target.")) message["sessionId"] = *connection.session_id;
  return message;
}

Task<DevtoolsOutcome> devtools_read_message(DevtoolsConnection& connection, DevtoolsClock::time_point deadline) {
  for (;;) {
    auto frame = co_await connection.socket->next_frame(deadline);
    if (!frame) co_return std::nullopt;
    // An aborted operation is what a pending read reports after our own close, so it counts as a
    // disconnect too.
    if (frame->error == websocket::error::closed || frame->error == asio::error::eof ||
        frame->error == asio::error::connection_reset || frame->error == asio::error::operation_aborted)
      co_return fail("Chrome disconnected.");
    if (frame->error) co_return fail(fmt::format("Chrome connection failed: {}", frame->error.message()));
    if (!frame->text) continue;
    auto message = records::read_json_text(frame->data);
    if (!message) co_return fail(message.error().text());
    co_return std::move(*message);
  }
}

Task<DevtoolsOutcome> devtools_exchange(DevtoolsConnection& connection, const Json& message, std::uint64_t id,
                                        std::string_view method, DevtoolsClock::time_point deadline) {
  auto written = co_await connection.socket->write_text(shared::to_compact_json(message), deadline);
  if (!written) co_return std::nullopt;
  if (*written) co_return fail(written->message());
  for (;;) {
    auto read = co_await devtools_read_message(connection, deadline);
    // Both the deadline (outer optional empty) and a failed read (inner result an error) are
    // passed on unchanged.
    if (!read || !*read) co_return read;
    Json& incoming = **read;
    if (!incoming.is_object()) continue;
    // After command 1 timed out, command 2 may read reply 1 first: the id differs and there is no
    // "method", so it falls through and the loop reads on.
    if (devtools_is_reply(incoming, id)) {
      if (const auto error = incoming.find("error"); error != incoming.end()) {
        // The message stays JSON text, quotes included: Chrome Test.errorText: "No node". An error
        // without a message prints null.
        const Json* text = error->is_object() && error->contains("message") ? &(*error)["message"] : nullptr;
        co_return fail(fmt::format("Chrome {}: {}", method, text ? shared::to_compact_json(*text) : "null"));
      }
      const auto result = incoming.find("result");
      co_return result == incoming.end() ? Json(nullptr) : std::move(*result);
    }
    if (incoming.contains("method")) devtools_queue_event(connection, std::move(incoming));
  }
}

Task<DevtoolsOutcome> devtools_wait_event(DevtoolsConnection& connection, std::string_view method,
                                          DevtoolsClock::time_point deadline) {
  // No deadline is checked here, so a queued event is returned even when the time is already up.
  // Events that do not match stay queued in order.
  for (auto it = connection.events.begin(); it != connection.events.end(); ++it) {
    if (!devtools_event_matches(connection, *it, method)) continue;
    // Copied before the erase, which destroys the message and invalidates the iterator.
    Json params = devtools_params_of(*it);
    connection.events.erase(it);
    co_return params;
  }
  for (;;) {
    auto read = co_await devtools_read_message(connection, deadline);
    if (!read || !*read) co_return read;
    if (devtools_event_matches(connection, **read, method)) co_return devtools_params_of(**read);
  }
}

// `connection` and the characters behind `method` are not copied, so the caller keeps both alive
// until the task has finished.
Task<Result<Json>> devtools_call(DevtoolsConnection& connection, std::string_view method, Json params,
                                 DevtoolsClock::duration limit) {
  // The id is used up even if the command fails or times out, so a late reply can't be mistaken
  // for that of a later command.
  const std::uint64_t id = connection.next_id++;
  const Json message = devtools_command_message(connection, id, method, std::move(params));
  // The limit becomes one fixed point in time here, so unrelated messages read on the way do not
  // extend it.
  auto outcome = co_await devtools_exchange(connection, message, id, method, DevtoolsClock::now() + limit);
  if (!outcome) co_return fail(fmt::format("Chrome {} timed out.", method));
  co_return std::move(*outcome);
}

}  // namespace vontrel::output
