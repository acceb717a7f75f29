#include "accounting/fb_wire/byte_cursor.hpp"

#include <fmt/format.h>

#include "accounting/fb_wire/packet_stream.hpp"

namespace vontrel::accounting::fb_wire {

Result<std::uint8_t> ByteCursor::byte() {
  auto taken = take(1);
  if (!taken) return std::unexpected(taken.error());
  return static_cast<std::uint8_t>((*taken)[0]);
}

Result<std::uint64_t> ByteCursor::little_endian(std::size_t length) {
  if (length > 8) return fail(malformed_answer(fmt::format("an integer of {} bytes", length)));
  auto taken = take(length);
  if (!taken) return std::unexpected(taken.error());
  std::uint64_t value = 0;
  for (std::size_t n = 0; n < length; ++n) {
    value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>((*taken)[n])) << (8 * n);
  }
  return value;
}

Result<std::string_view> ByteCursor::take(std::size_t length) {
  if (length > left()) {
    return fail(malformed_answer(fmt::format("an item of {} bytes with {} bytes left", length, left())));
  }
  std::string_view out = bytes_.substr(position_, length);
  position_ += length;
  return out;
}

}  // namespace vontrel::accounting::fb_wire
