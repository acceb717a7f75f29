#pragma once
// The status vector of a server answer and its message text. The server
// sends error codes and their arguments only; the texts come from this
// client's own table, which holds the codes a connection and a simple query
// meet (login, missing or unreadable database, network, protocol, SQL
// syntax and unknown names). Other codes read "unknown error code {}".
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "accounting/fb_wire/packet_stream.hpp"

namespace vontrel::accounting::fb_wire {

struct StatusItem {
  // A code with its arguments, or a line the server has already written.
  std::int32_t code = 0;
  std::vector<std::variant<std::string, std::int32_t>> arguments;
  std::string interpreted;
  bool is_interpreted = false;
};

struct StatusVector {
  std::vector<StatusItem> errors;  // warnings are left out
  // Whether the server reported an error.
  bool failed() const { return !errors.empty(); }
};

// Reads one vector up to its end marker.
Result<StatusVector> read_status_vector(PacketStream& stream);

// "sql error {sqlcode}: {lines}", one line per error code.
std::string status_text(const StatusVector& status);

// Well-known codes the client raises itself.
inline constexpr std::int32_t isc_login = 335544472;
inline constexpr std::int32_t isc_connect_reject = 335544421;

// A vector holding only the code, without arguments, for status_text.
StatusVector single_status(std::int32_t code);

}  // namespace vontrel::accounting::fb_wire
