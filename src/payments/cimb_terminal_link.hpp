#pragma once
// The CIMB terminal's link: JSON payloads in length-prefixed frames with a
// CRC-16, read against deadlines. Damaged frames and frames that answer
// another request are dropped, never reported; only the deadline ends the
// wait for a good one. Each operation opens the port, uses it and closes it.
//
// Frame: STX, length (16-bit big-endian), payload, CRC (16-bit big-endian,
// over the length bytes and the payload), ETX.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "payments/terminal_environment.hpp"
#include "platform/core/serial_port.hpp"
#include "records/stored_records.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::payments {

using Deadline = std::chrono::steady_clock::time_point;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t cimb_max_request_payload = 4096;
// Every single read and write of the port waits at most this long.
inline constexpr std::chrono::milliseconds cimb_io_timeout{250};
inline constexpr std::chrono::seconds cimb_sale_wait{120};
inline constexpr std::chrono::seconds cimb_short_wait{6};

inline constexpr const char* cimb_timed_out_text = "CIMB terminal response timed out";

// CRC-16 with polynomial 0x1021, start 0xFFFF, no reflection, no final XOR.
std::uint16_t cimb_crc16(std::span<const std::uint8_t> bytes);

// The frame of a request written as compact JSON; a payload above 4096
// bytes is refused.
Result<Bytes> cimb_build_frame(const Json& request);

// How long the rest of a frame announced with `length` payload bytes may
// take: its transfer time at 9600 baud, ten bits a byte, plus 6 seconds.
std::chrono::milliseconds cimb_frame_allowance(std::uint16_t length);

// Port 0 is "not configured".
Result<platform::SerialPort> cimb_open_port(const TerminalEnvironment& env, std::uint16_t port_number);
Result<void> cimb_write_frame(platform::SerialPort& port, std::span<const std::uint8_t> frame);
Result<Bytes> cimb_read_exact(platform::SerialPort& port, std::size_t count, Deadline deadline,
                              const MonotonicClock& now);
// The first frame that is whole, undamaged, version 1 and for `request_id`.
Result<records::Reply> cimb_read_frame(platform::SerialPort& port, const std::string& request_id, Deadline deadline,
                                       const MonotonicClock& now);

struct CimbExchange {
  records::Reply reply;
  // An interim "ACK"/"ACCEPTED" came before the final reply.
  bool acknowledged = false;
};

// Reads the final reply to a request already written: 120 seconds for a
// sale, 6 seconds otherwise; interim acknowledgements are skipped without
// extending the wait.
Result<CimbExchange> cimb_exchange(platform::SerialPort& port, const std::string& request_id, bool sale,
                                   const MonotonicClock& now);

// The readiness check: PING, answered PONG/READY.
Result<void> cimb_ping(platform::SerialPort& port, const MonotonicClock& now);

// A payload read as the terminal's reply: one JSON object, keys checked
// (a key given twice refuses it).
std::optional<records::Reply> cimb_parse_reply(std::string_view payload);

}  // namespace vontrel::payments
