#include "accounting/fb_wire/packet_stream.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "accounting/fb_wire/protocol.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

std::size_t padding_of(std::size_t length) { return (4 - length % 4) % 4; }

}  // namespace

std::string malformed_answer(std::string_view detail) {
  return fmt::format("error: malformed answer from the Firebird server: {}", detail);
}

PacketWriter& PacketWriter::int32(std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) bytes_ += static_cast<char>((u >> shift) & 0xFF);
  return *this;
}

PacketWriter& PacketWriter::int64(std::int64_t value) {
  const auto u = static_cast<std::uint64_t>(value);
  for (int shift = 56; shift >= 0; shift -= 8) bytes_ += static_cast<char>((u >> shift) & 0xFF);
  return *this;
}

PacketWriter& PacketWriter::buffer(std::string_view bytes) {
  int32(static_cast<std::int32_t>(bytes.size()));
  bytes_.append(bytes);
  bytes_.append(padding_of(bytes.size()), '\0');
  return *this;
}

Result<void> PacketStream::send(const PacketWriter& packet) {
  if (!channel_) return fail("io error: the connection is closed");
  std::vector<std::uint8_t> bytes(packet.bytes().begin(), packet.bytes().end());
  if (send_cipher_) send_cipher_->apply(bytes);
  return channel_->write_all(bytes);
}

void PacketStream::start_encryption(std::span<const std::uint8_t> key) {
  send_cipher_.emplace(key);
  receive_cipher_.emplace(key);
}

Result<void> PacketStream::read(std::span<std::uint8_t> out) {
  if (!channel_) return fail("io error: the connection is closed");
  auto got = channel_->read_exact(out);
  if (!got) return got;
  received_ += out.size();
  if (receive_cipher_) receive_cipher_->apply(out);
  return {};
}

Result<std::int32_t> PacketStream::int32() {
  std::array<std::uint8_t, 4> raw{};
  if (auto got = read(raw); !got) return std::unexpected(got.error());
  std::uint32_t value = 0;
  for (std::uint8_t byte : raw) value = (value << 8) | byte;
  return static_cast<std::int32_t>(value);
}

Result<std::int64_t> PacketStream::int64() {
  std::array<std::uint8_t, 8> raw{};
  if (auto got = read(raw); !got) return std::unexpected(got.error());
  std::uint64_t value = 0;
  for (std::uint8_t byte : raw) value = (value << 8) | byte;
  return static_cast<std::int64_t>(value);
}

Result<std::string> PacketStream::opaque(std::size_t length) {
  if (length > max_answer_buffer) return fail(malformed_answer(fmt::format("a value of {} bytes", length)));
  std::vector<std::uint8_t> raw(length + padding_of(length));
  if (auto got = read(raw); !got) return std::unexpected(got.error());
  return std::string(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(length));
}

Result<std::string> PacketStream::buffer(std::size_t limit) {
  auto length = int32();
  if (!length) return std::unexpected(length.error());
  // The length is unsigned on the wire; a negative one is a huge one.
  const auto size = static_cast<std::uint32_t>(*length);
  if (size > limit)
    return fail(malformed_answer(fmt::format("a buffer of {} bytes where at most {} fit", size, limit)));
  return opaque(size);
}

Result<std::int32_t> PacketStream::operation() {
  // A server that only ever sends keep-alive packets is not answering.
  constexpr int keep_alive_limit = 1000;
  for (int n = 0; n < keep_alive_limit; ++n) {
    auto op = int32();
    if (!op) return op;
    if (*op != op_dummy) return op;
  }
  return fail(malformed_answer("keep-alive packets without an answer"));
}

void PacketStream::close() {
  if (channel_) channel_->close();
  channel_.reset();
}

}  // namespace vontrel::accounting::fb_wire
