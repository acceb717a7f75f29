#pragma once
// Connections of the wire kind: the accounting connection handle served by
// this package's own protocol client instead of the Firebird client
// library. The handle behaves like the library's: the same statement scope,
// transactions, value kinds and error texts.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "accounting/access/connection.hpp"
#include "accounting/access/server_port.hpp"
#include "accounting/fb_wire/byte_channel.hpp"

namespace vontrel::accounting::fb_wire {

struct WireTarget {
  std::string host;
  std::uint16_t port = default_server_port;
  std::string database;
  std::string user;
  std::string password;
  // The longest wait for the server at any one step (connect, each read).
  std::chrono::milliseconds time_limit{attach_answer_limit};
};

// Opens a TCP connection to host and port and attaches the database.
// Failures are the client's texts without the database string.
Result<Connection> wire_connect(const WireTarget& target);

// The same over a channel that is already open (tests, fuzzing).
Result<Connection> wire_connect_over(std::unique_ptr<ByteChannel> channel, const WireTarget& target);

}  // namespace vontrel::accounting::fb_wire
