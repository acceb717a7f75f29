#pragma once
// XDR framing over a byte channel: big-endian 32-bit integers, and opaque
// buffers and strings as a length followed by the bytes padded to four.
// Packets are built whole and sent with one write; answers are read field
// by field. Once wire encryption starts, both directions pass through ARC4.
//
// Every length that comes from the server is checked before anything is
// allocated or read: a buffer longer than the caller's limit is a malformed
// answer, never an allocation of that size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accounting/fb_wire/arc4.hpp"
#include "accounting/fb_wire/byte_channel.hpp"

namespace vontrel::accounting::fb_wire {

// The largest buffer any answer of this client may carry.
inline constexpr std::size_t max_answer_buffer = 1u << 20;

// "error: malformed answer from the Firebird server: {}".
std::string malformed_answer(std::string_view detail);

// Builds one packet in memory; each call appends one XDR field and answers
// the writer, so fields chain. Never fails.
class PacketWriter {
 public:
  PacketWriter& int32(std::int32_t value);
  PacketWriter& int64(std::int64_t value);
  // A length, the bytes, and zero padding to a multiple of four.
  PacketWriter& buffer(std::string_view bytes);
  PacketWriter& text(std::string_view text) { return buffer(text); }
  // The packet as built, unencrypted.
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Owns the channel. One thread at a time; after a failed read or write the
// stream is out of step with the server and its owner stops using it.
class PacketStream {
 public:
  explicit PacketStream(std::unique_ptr<ByteChannel> channel) : channel_(std::move(channel)) {}

  // The whole packet in one write. "io error: the connection is closed"
  // after close(); else the channel's failure.
  Result<void> send(const PacketWriter& packet);
  // From now on both directions are encrypted with the key.
  void start_encryption(std::span<const std::uint8_t> key);

  // Each read below blocks until its bytes arrive; failures are the
  // channel's ("io error: {}") or a malformed_answer text.
  Result<std::int32_t> int32();
  Result<std::int64_t> int64();
  // A buffer of at most `limit` bytes.
  Result<std::string> buffer(std::size_t limit = max_answer_buffer);
  // Fixed-length opaque data with its padding.
  Result<std::string> opaque(std::size_t length);
  // The next operation code, skipping the keep-alive packets.
  Result<std::int32_t> operation();

  // Bytes read from the server so far.
  std::uint64_t received() const { return received_; }

  // Closes and drops the channel; idempotent.
  void close();

 private:
  Result<void> read(std::span<std::uint8_t> out);
  std::unique_ptr<ByteChannel> channel_;
  std::optional<Arc4> send_cipher_;
  std::optional<Arc4> receive_cipher_;
  std::uint64_t received_ = 0;
};

}  // namespace vontrel::accounting::fb_wire
