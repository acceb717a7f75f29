/*
 * Runs a sale or an echo test with a card terminal on a serial port. Both follow the same path:
 * open the port, send ENQ and wait for ACK, write one frame, then wait for a reply frame with a
 * matching LRC. The helpers take their error messages from a set of texts made for the exchange,
 * so the sale and the echo share the protocol code. A sale is checked before the port is opened,
 * and its reply body goes to parse_terminal_reply; the echo reply is judged here. Time comes from
 * the environment's clock, which sets the deadlines of both waits.
 */
#include "payments/pbb_terminal.hpp"

#include <fmt/format.h>
#include <optional>

#include "platform/core/serial_port.hpp"
#include "platform/core/serial_port_names.hpp"

namespace vontrel::payments {

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// ASCII control characters, one byte each on the line.
constexpr char pbb_enq = 0x05;
constexpr char pbb_ack = 0x06;
constexpr char pbb_nak = 0x15;
constexpr char pbb_stx = 0x02;
constexpr char pbb_etx = 0x03;
// The largest amount that fits the twelve digits of the sale body; one more would need a
// thirteenth and shift the document number.
constexpr std::uint64_t pbb_max_amount = 999999999999ULL;

// The messages of one exchange's phases.
struct ExchangeTexts {
  std::string rejected;           // a byte other than ACK after ENQ
  std::string connection_failed;  // read error in the handshake, "{}" = error
  std::string not_acknowledged;   // no byte within the handshake
  std::string send_failed;        // the request frame, "{}" = error
  std::string timed_out;          // no good reply
  std::string interrupted;        // read error waiting for the reply, "{}" = error
  std::string too_long;           // reply frame over the limit
};

// Values are matched to the members by position, so their order must follow the struct. "{{}}"
// comes out of this first formatting as "{}", ready for the error text later: label "PBB" gives
// "PBB connection failed: {}".
ExchangeTexts pbb_sale_texts(std::string_view label) {
  return {fmt::format("{} terminal rejected the connection", label),
          fmt::format("{} connection failed: {{}}", label),
          fmt::format("{} terminal did not acknowledge the connection", label),
          fmt::format("{} sale send failed; check terminal before retrying: {{}}", label),
          fmt::format("{} response timed out. Check terminal or bank record before retrying.", label),
          fmt::format("{} response interrupted; check terminal before retrying: {{}}", label),
          fmt::format("{} response too long; check terminal before retrying", label)};
}

// These texts are not formatted here, so the placeholder is written with single braces. The static
// object keeps the returned reference valid.
const ExchangeTexts& pbb_echo_texts() {
  static const ExchangeTexts texts{"MBB Terminal rejected the connection",
                                   "MBB Terminal connection failed: {}",
                                   "MBB Terminal did not acknowledge the connection",
                                   "MBB Terminal echo send failed: {}",
                                   "MBB Terminal echo timed out",
                                   "MBB Terminal echo interrupted: {}",
                                   "MBB Terminal echo response too long"};
  return texts;
}

// A view without a copy; the text must outlive its use.
std::span<const std::uint8_t> pbb_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<void> pbb_write(platform::SerialPort& port, std::string_view bytes) {
  auto written = port.write_all(pbb_bytes(bytes));
  if (!written) return fail(written.error().text);
  return {};
}

// Error kinds that mean no byte has come yet. The wait loops go on polling after them, while other
// kinds end the exchange.
bool pbb_read_quiet(const platform::SerialError& error) {
  using Kind = platform::SerialErrorKind;
  return error.kind == Kind::timed_out || error.kind == Kind::would_block || error.kind == Kind::interrupted;
}

// One byte, none (time-out or nothing there), or the read's failure.
Result<std::optional<char>> pbb_read_byte(platform::SerialPort& port) {
  std::uint8_t byte = 0;
  auto got = port.read(std::span(&byte, 1));
  if (!got) {
    // An empty optional is a success without a byte, so the caller looks at its deadline and reads
    // again.
    if (pbb_read_quiet(got.error())) return std::optional<char>{};
    return fail(got.error().text);
  }
  if (*got == 0) return std::optional<char>{};
  return std::optional<char>(static_cast<char>(byte));
}

// DTR and RTS are both raised before the first byte is sent. The input is cleared last, because a
// leftover byte would be taken for the answer to ENQ.
Result<platform::SerialPort> pbb_set_up_port(const TerminalEnvironment& env, std::uint16_t port_number) {
  // The wait loops look at the clock between reads, so the timeout passed here also decides by how
  // much a wait can overrun its deadline.
  auto port = env.ports.open(platform::comm_port_name(port_number), {9600, pbb_io_timeout});
  if (!port) return fail(fmt::format("Cannot open COM{}: {}", port_number, port.error().message));
  if (auto on = port->set_dtr(true); !on) return std::unexpected(on.error());
  if (auto on = port->set_rts(true); !on) return std::unexpected(on.error());
  (void)port->clear_input();  // stale bytes only; a failure changes nothing
  return port;
}

// ENQ is sent once, and the first byte that arrives decides: ACK opens the exchange, another
// value, NAK included, ends it as rejected. The three seconds start after ENQ has been written.
Result<void> pbb_handshake(platform::SerialPort& port, const MonotonicClock& now, const ExchangeTexts& texts) {
  if (auto sent = pbb_write(port, std::string_view(&pbb_enq, 1)); !sent) return sent;
  const Deadline deadline = now() + pbb_handshake_wait;
  while (now() < deadline) {
    auto byte = pbb_read_byte(port);
    // The message is chosen at run time, so fmt::runtime is needed, and the text must have exactly
    // one placeholder for the error.
    if (!byte) return fail(fmt::format(fmt::runtime(texts.connection_failed), byte.error().message));
    if (!*byte) continue;
    if (**byte == pbb_ack) return {};
    return fail(texts.rejected);
  }
  return fail(texts.not_acknowledged);
}

// Waits for a reply frame with a good LRC, acknowledges it and gives its
// body (without STX, ETX and LRC).
Result<std::string> pbb_receive(platform::SerialPort& port, const MonotonicClock& now, Deadline deadline,
                                std::size_t limit, const ExchangeTexts& texts) {
  // The buffer holds what follows STX, including ETX and LRC. Its content counts only while
  // in_frame is true.
  bool in_frame = false;
  std::string buffer;
  while (now() < deadline) {
    auto read = pbb_read_byte(port);
    if (!read) return fail(fmt::format(fmt::runtime(texts.interrupted), read.error().message));
    if (!*read) continue;
    const char byte = **read;
    // The byte after ETX is the LRC whatever its value: an LRC that happens
    // to equal STX must not restart the frame and lose a good reply.
    const bool lrc_due = in_frame && !buffer.empty() && buffer.back() == pbb_etx;
    // STX in the middle of a frame starts it afresh and drops the part collected so far.
    if (byte == pbb_stx && !lrc_due) {
      buffer.clear();
      in_frame = true;
      continue;
    }
    if (!in_frame) {
      // Outside a frame an ENQ from the terminal is answered with ACK, and other bytes are
      // dropped. Inside a frame ENQ is stored like data.
      if (byte == pbb_enq) {
        if (auto sent = pbb_write(port, std::string_view(&pbb_ack, 1)); !sent) return std::unexpected(sent.error());
      }
      continue;
    }
    buffer.push_back(byte);
    // The limit counts ETX and LRC too, so the echo's 32 leaves room for a body of 30 bytes.
    if (buffer.size() > limit) return fail(texts.too_long);
    if (!lrc_due) continue;
    char lrc = 0;
    // The loop leaves out the last byte, the received LRC. For the body "R90200" the XOR of its
    // six bytes is 0x69, and with ETX (0x03) it becomes 0x6A, which the last byte must equal.
    for (std::size_t i = 0; i + 1 < buffer.size(); ++i) lrc = static_cast<char>(lrc ^ buffer[i]);
    if (lrc != byte) {
      // After NAK the loop waits for a new STX under the same deadline; a repeated frame gets no
      // extra time.
      if (auto sent = pbb_write(port, std::string_view(&pbb_nak, 1)); !sent) return std::unexpected(sent.error());
      in_frame = false;
      continue;
    }
    if (auto sent = pbb_write(port, std::string_view(&pbb_ack, 1)); !sent) return std::unexpected(sent.error());
    // Removes ETX and LRC: eight bytes collected for an echo reply leave a body of six.
    buffer.resize(buffer.size() - 2);
    return buffer;
  }
  return fail(texts.timed_out);
}

// The checks keep the sale body at its fixed 42 bytes: 4 for the command, 2 for the host, 12 for
// the amount and 24 for the document number.
Result<void> pbb_check_sale(std::uint16_t port_number, std::uint64_t amount, std::string_view doc_no,
                            TerminalSaleKind kind) {
  if (port_number == 0) return fail(fmt::format("Set the {} Terminal Comm Port in Payment Setting", kind.label));
  if (amount < 1 || amount > pbb_max_amount) return fail("Invalid terminal payment amount");
  bool doc_ok = !doc_no.empty() && doc_no.size() <= 24;
  // Printable ASCII keeps control bytes out of the body; an ETX in the document number would end
  // the frame early.
  for (char c : doc_no) doc_ok = doc_ok && c >= 0x20 && c <= 0x7E;
  if (!doc_ok) return fail("Document number must be 1-24 ASCII characters");
  if (kind.host != "00" && kind.host != "CP" && kind.host != "QR") return fail("Invalid terminal payment host");
  return {};
}

}  // namespace

// The LRC starts at index 1 to leave STX out. For "C902" the four bytes give 0x78, and with ETX
// 0x7B, so the frame is seven bytes long.
std::string pbb_frame(std::string_view body) {
  std::string frame;
  frame.push_back(pbb_stx);
  frame.append(body);
  frame.push_back(pbb_etx);
  char lrc = 0;
  for (std::size_t i = 1; i < frame.size(); ++i) lrc = static_cast<char>(lrc ^ frame[i]);
  frame.push_back(lrc);
  return frame;
}

// The widths are minimums: a longer value would lengthen the body instead of being cut, so the
// limits in pbb_check_sale must hold first. Host "00", amount 1250 and document "INV7" give
// "C20000000000001250INV7" and 20 spaces.
std::string pbb_sale_body(std::string_view host, std::uint64_t amount, std::string_view doc_no) {
  return fmt::format("C200{}{:012}{:<24}", host, amount, doc_no);
}

// Up to the handshake a failure means that no sale was sent. From the writing of the frame on, the
// terminal may have acted on it, so those messages tell the user to check before trying again.
Result<TerminalResult> pbb_terminal_sale(const TerminalEnvironment& env, std::uint16_t port_number,
                                         std::uint64_t amount, std::string_view doc_no, TerminalSaleKind kind) {
  if (auto valid = pbb_check_sale(port_number, amount, doc_no, kind); !valid) return std::unexpected(valid.error());
  const std::string frame = pbb_frame(pbb_sale_body(kind.host, amount, doc_no));
  const ExchangeTexts texts = pbb_sale_texts(kind.label);
  auto port = pbb_set_up_port(env, port_number);
  if (!port) return std::unexpected(port.error());
  if (auto ready = pbb_handshake(*port, env.now, texts); !ready) return std::unexpected(ready.error());
  if (auto sent = pbb_write(*port, frame); !sent)
    return fail(fmt::format(fmt::runtime(texts.send_failed), sent.error().message));
  // The sale's 300 seconds start once the frame is written, apart from the handshake's wait.
  auto body = pbb_receive(*port, env.now, env.now() + pbb_sale_wait, 8192, texts);
  if (!body) return std::unexpected(body.error());
  return parse_terminal_reply(*body);
}

Result<void> pbb_terminal_echo(const TerminalEnvironment& env, std::uint16_t port_number) {
  if (port_number == 0) return fail("Set the MBB Terminal Comm Port in Payment Setting");
  const ExchangeTexts& texts = pbb_echo_texts();
  auto port = pbb_set_up_port(env, port_number);
  if (!port) return std::unexpected(port.error());
  if (auto ready = pbb_handshake(*port, env.now, texts); !ready) return ready;
  if (auto sent = pbb_write(*port, pbb_frame("C902")); !sent)
    return fail(fmt::format(fmt::runtime(texts.send_failed), sent.error().message));
  auto body = pbb_receive(*port, env.now, env.now() + pbb_echo_wait, 32, texts);
  if (!body) return std::unexpected(body.error());
  // The body is "R902" and a two-byte status: "R90200" succeeds, "R90205" is reported as status
  // 05.
  if (body->size() != 6 || !body->starts_with("R902")) return fail("Invalid MBB Terminal echo response");
  if (body->substr(4) != "00") return fail(fmt::format("MBB Terminal echo returned status {}", body->substr(4)));
  return {};
}

}  // namespace vontrel::payments
