#pragma once
// The WhatsApp sender's one connection to the browser's DevTools endpoint:
// commands, their replies matched by id, and the events that arrive
// meanwhile.
//
// Every operation runs on the executor the connection was opened on, one at
// a time: the connection belongs to whoever holds the sender's send lock.
// Nothing is read except while an operation waits. A read that an operation
// gave up on (its deadline passed) stays in flight; what it brings is handed
// to the next operation that reads, so a late reply is dropped there and
// the connection stays usable.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "shared/error.hpp"
#include "shared/json.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::output {

template <class T>
using Task = boost::asio::awaitable<T>;

using DevtoolsClock = std::chrono::steady_clock;

// The most events kept between two reads of the queue; the oldest go first.
inline constexpr std::size_t devtools_event_limit = 128;
// The limit of one command, from writing it to its reply.
inline constexpr auto devtools_call_limit = std::chrono::seconds(20);

class DevtoolsSocket;

struct DevtoolsConnection {
  explicit DevtoolsConnection(std::shared_ptr<DevtoolsSocket> socket);
  DevtoolsConnection(const DevtoolsConnection&) = delete;
  DevtoolsConnection& operator=(const DevtoolsConnection&) = delete;
  // Closes the socket.
  ~DevtoolsConnection();

  std::shared_ptr<DevtoolsSocket> socket;
  // Never reset while the connection lives: ids keep counting across sends.
  std::uint64_t next_id = 1;
  std::deque<Json> events;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> context_id;
};

// An outcome of a read bounded by a deadline: none when the deadline came
// first.
using DevtoolsOutcome = std::optional<Result<Json>>;

// Opens the WebSocket to `endpoint` ("ws://127.0.0.1:{port}{path}") with no
// headers of our own (no Origin). The limit covers the TCP connect and the
// handshake. Err: the WebSocket's or the address's failure text.
Task<Result<std::unique_ptr<DevtoolsConnection>>> devtools_connect(std::string endpoint, DevtoolsClock::duration limit);

// Closes the socket at once; a read in flight ends with the close.
void devtools_close(DevtoolsConnection& connection);

// The command message: "id", "method", "params", and "sessionId" while a
// session is attached, except for the browser's own "Target." methods.
Json devtools_command_message(const DevtoolsConnection& connection, std::uint64_t id, std::string_view method,
                              Json params);

// The next message. Pings are answered by the WebSocket itself; binary
// messages are skipped. Err: "Chrome disconnected." (a close, or the end of
// the socket), "Chrome connection failed: {}", the JSON parser's text.
Task<DevtoolsOutcome> devtools_read_message(DevtoolsConnection& connection, DevtoolsClock::time_point deadline);

// Writes `message` and reads until the reply with `id`, queueing the events
// read meanwhile and dropping everything else. The reply's "result" (null
// when missing), or "Chrome {method}: {error message as JSON}".
Task<DevtoolsOutcome> devtools_exchange(DevtoolsConnection& connection, const Json& message, std::uint64_t id,
                                        std::string_view method, DevtoolsClock::time_point deadline);

// The "params" (null when missing) of the first event named `method` of the
// connection's session: first from the queue, then from the socket, dropping
// whatever else it reads.
Task<DevtoolsOutcome> devtools_wait_event(DevtoolsConnection& connection, std::string_view method,
                                          DevtoolsClock::time_point deadline);

// One command: takes the next id, then exchanges within `limit`. Err also
// "Chrome {method} timed out.".
Task<Result<Json>> devtools_call(DevtoolsConnection& connection, std::string_view method, Json params,
                                 DevtoolsClock::duration limit = devtools_call_limit);

}  // namespace vontrel::output
