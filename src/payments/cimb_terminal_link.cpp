/*
 * Frames requests for the card terminal and finds the matching reply in the byte stream of a
 * serial port. Outgoing JSON passes through cimb_build_frame and cimb_write_frame; incoming bytes
 * pass through cimb_read_exact into cimb_read_frame, which drops what does not fit and keeps
 * hunting. cimb_exchange and cimb_ping sit on top and give the wait its deadline. The clock is
 * passed in, and the request ID ties a reply to its request, so the ID given for reading must be
 * the one that was written.
 */
#include "payments/cimb_terminal_link.hpp"

#include <array>
#include <fmt/format.h>

#include "platform/core/serial_port_names.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::payments {

namespace {

// A length or CRC byte can have this value too, so meeting it does not prove that a frame starts;
// cimb_read_frame confirms that with the length, the end byte and the CRC.
constexpr std::uint8_t cimb_stx = 0x02;
constexpr std::uint8_t cimb_etx = 0x03;

// Computed at compile time: entry i is what eight single-bit steps make of byte i in the
// register's high half. For i = 1, 0x0100 shifts seven times to 0x8000; the eighth step pushes
// that bit out and leaves 0x1021.
constexpr std::array<std::uint16_t, 256> cimb_crc_table = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}();

// An "ACK" with another status is not interim and ends the exchange as the final reply.
bool cimb_is_interim(const records::Reply& reply) { return reply.command == "ACK" && reply.status == "ACCEPTED"; }

// The microsecond time gives successive pings different IDs, so a late answer to an earlier ping
// fails the ID match in cimb_read_frame.
std::string cimb_ping_request_id() {
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return fmt::format("POS-PING-{}", micros);
}

}  // namespace

std::uint16_t cimb_crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes)
    crc = static_cast<std::uint16_t>((crc << 8) ^ cimb_crc_table[((crc >> 8) ^ byte) & 0xFF]);
  return crc;
}

Result<Bytes> cimb_build_frame(const Json& request) {
  const std::string payload = shared::to_compact_json(request);
  // The limit also keeps the size within the two length bytes: 4096 is 0x1000 and is sent as 0x10,
  // 0x00.
  if (payload.size() > cimb_max_request_payload) return fail("CIMB request exceeds the protocol size limit");
  Bytes frame;
  frame.reserve(payload.size() + 6);
  frame.push_back(cimb_stx);
  frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  // Skips the STX, and has to run after the payload is in and before the CRC bytes are added,
  // because it covers whatever the frame holds at that moment.
  const std::uint16_t crc = cimb_crc16(std::span(frame).subspan(1));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(cimb_etx);
  return frame;
}

std::chrono::milliseconds cimb_frame_allowance(std::uint16_t length) {
  // The 30 bits are the three bytes behind the payload, two of CRC and the ETX. Adding 9599 before
  // dividing rounds up: for length 100, 1,030,000 / 9600 is 107.3 and gives 108 ms, 6108 ms with
  // the six seconds.
  const std::uint64_t bits_ms = (std::uint64_t{length} * 10 + 30) * 1000;
  return std::chrono::milliseconds((bits_ms + 9599) / 9600) + std::chrono::seconds(6);
}

Result<platform::SerialPort> cimb_open_port(const TerminalEnvironment& env, std::uint16_t port_number) {
  if (port_number == 0) return fail("Set the CIMB Terminal Comm Port in Payment Setting");
  // The 9600 baud here is also the divisor in cimb_frame_allowance; changing one without the other
  // makes the allowance wrong.
  auto port = env.ports.open(platform::comm_port_name(port_number), {9600, cimb_io_timeout});
  if (!port) return fail(fmt::format("Could not open CIMB terminal on COM{}: {}", port_number, port.error().message));
  return port;
}

Result<void> cimb_write_frame(platform::SerialPort& port, std::span<const std::uint8_t> frame) {
  auto written = port.write_all(frame);
  if (!written) return fail(fmt::format("CIMB terminal write failed: {}", written.error().text));
  return {};
}

Result<Bytes> cimb_read_exact(platform::SerialPort& port, std::size_t count, Deadline deadline,
                              const MonotonicClock& now) {
  Bytes bytes(count);
  std::size_t have = 0;
  while (have < count) {
    // The deadline is tested between reads, so a read already under way can overrun it by its own
    // timeout. On failure the bytes collected so far are discarded.
    if (now() >= deadline) return fail(cimb_timed_out_text);
    auto got = port.read(std::span(bytes).subspan(have));
    if (got) {
      // A read may deliver fewer bytes than asked for, and the loop then resumes behind them. Zero
      // bytes means the line is gone, whereas mere silence arrives as one of the retried error
      // kinds below.
      if (*got == 0) return fail("CIMB terminal disconnected");
      have += *got;
      continue;
    }
    using Kind = platform::SerialErrorKind;
    const Kind kind = got.error().kind;
    if (kind == Kind::timed_out || kind == Kind::would_block || kind == Kind::interrupted) continue;
    if (kind == Kind::hung_up) return fail("CIMB terminal disconnected");
    return fail(fmt::format("CIMB terminal read failed: {}", got.error().text));
  }
  return bytes;
}

std::optional<records::Reply> cimb_parse_reply(std::string_view payload) {
  // The record reader also takes the array form; the terminal's reply is an
  // object only.
  auto first = payload.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || payload[first] != '{') return std::nullopt;
  auto reply = records::parse_cimb_reply(payload);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

Result<records::Reply> cimb_read_frame(platform::SerialPort& port, const std::string& request_id, Deadline deadline,
                                       const MonotonicClock& now) {
  for (;;) {
    auto start = cimb_read_exact(port, 1, deadline, now);
    if (!start) return std::unexpected(start.error());
    // Skips stray bytes one at a time until a possible frame start.
    if ((*start)[0] != cimb_stx) continue;
    auto length_bytes = cimb_read_exact(port, 2, deadline, now);
    if (!length_bytes) return std::unexpected(length_bytes.error());
    const auto length = static_cast<std::uint16_t>(((*length_bytes)[0] << 8) | (*length_bytes)[1]);
    // From here the frame has its own time limit, so one that started shortly before `deadline`
    // can still finish. The whole wait may therefore run past `deadline`.
    const Deadline frame_deadline = now() + cimb_frame_allowance(length);
    auto rest = cimb_read_exact(port, std::size_t{length} + 3, frame_deadline, now);
    if (!rest) return std::unexpected(rest.error());
    // A rejected frame takes all its bytes with it; the hunt goes on with the next unread byte,
    // still under the original deadline.
    if (length == 0 || rest->back() != cimb_etx) continue;
    // The CRC covers the length bytes as well, so they are put back in front of the payload before
    // checking.
    Bytes covered = *length_bytes;
    covered.insert(covered.end(), rest->begin(), rest->begin() + length);
    const auto received_crc = static_cast<std::uint16_t>(((*rest)[length] << 8) | (*rest)[length + 1]);
    if (cimb_crc16(covered) != received_crc) continue;
    auto reply = cimb_parse_reply(std::string_view(reinterpret_cast<const char*>(rest->data()), length));
    // A sound frame with another request ID, such as a late reply to an earlier request, is passed
    // over here.
    if (!reply || reply->version != 1 || reply->request_id != request_id) continue;
    return std::move(*reply);
  }
}

Result<CimbExchange> cimb_exchange(platform::SerialPort& port, const std::string& request_id, bool sale,
                                   const MonotonicClock& now) {
  // Set once before the loop, which is why acknowledgements do not prolong the wait.
  const Deadline deadline = now() +
                            (sale ? std::chrono::duration_cast<std::chrono::seconds>(cimb_sale_wait) : cimb_short_wait);
  CimbExchange exchange;
  for (;;) {
    auto reply = cimb_read_frame(port, request_id, deadline, now);
    if (!reply) return std::unexpected(reply.error());
    if (cimb_is_interim(*reply)) {
      exchange.acknowledged = true;
      continue;
    }
    exchange.reply = std::move(*reply);
    return exchange;
  }
}

Result<void> cimb_ping(platform::SerialPort& port, const MonotonicClock& now) {
  const std::string request_id = cimb_ping_request_id();
  Json request = Json::object();
  request["version"] = 1;
  request["command"] = "PING";
  request["request_id"] = request_id;
  auto frame = cimb_build_frame(request);
  if (!frame) return std::unexpected(frame.error());
  if (auto written = cimb_write_frame(port, *frame); !written) return written;
  auto reply = cimb_read_frame(port, request_id, now() + cimb_short_wait, now);
  if (!reply) return std::unexpected(reply.error());
  if (reply->command == "PONG" && reply->status == "READY") return {};
  // Busy is recognized under either command and gets its own message; other mismatched answers
  // fall through to the general hint.
  if (reply->status == "BUSY" && (reply->command == "PONG" || reply->command == "ERROR"))
    return fail("CIMB terminal is busy");
  return fail(
      "CIMB terminal is not ready. Check that ECR v1 is enabled and the terminal is on its Home or ECR screen.");
}

}  // namespace vontrel::payments
