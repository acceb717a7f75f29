/*
 * Turns the bytes read from a scale into weight readings. scale_parse_response appends fresh bytes
 * to a buffer owned by the caller, skips to a start byte and cuts out one complete text or binary
 * frame, which is decoded by read_text_frame or read_weight_payload. The caller must pass the same
 * buffer each time, because an incomplete frame stays in it and is reported as ScaleNeedMore. The
 * result is otherwise a reading or a failure with its message.
 */
#include "devices/scale_protocol.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "shared/number_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::devices {

namespace {

// Indexed by the unit byte of a binary frame, so the order is part of the protocol;
// read_weight_payload refuses values above 15 before using it.
constexpr std::array<const char*, 16> scale_unit_names = {
    "g",       "kg",       "t",         "Fen(HK)", "Qian(HK)",  "Liang(HK)", "Jin(HK)", "Picul(HK)",
    "Fen(TW)", "Qian(TW)", "Liang(TW)", "Jin(TW)", "Picul(TW)", "oz",        "lb",      "klb"};

// Twelve summed bytes plus the byte that holds their sum.
constexpr std::size_t binary_header_size = 13;
// The length field could announce up to 65535 bytes; the limit refuses such a frame at once
// instead of waiting for it.
constexpr std::size_t binary_payload_limit = 4096;

ScaleFailure scale_failure(const char* message) { return ScaleFailure{message}; }

// `count` must not exceed the buffer's size; callers check that the frame is complete first.
void take_front(std::vector<std::uint8_t>& buffer, std::size_t count) {
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

// Offsets 2.. of a complete text frame whose 0x03 0x04 pair starts at `k`.
ScaleParse read_text_frame(const std::vector<std::uint8_t>& frame, std::size_t k) {
  // Requiring k of at least 8 leaves room for three text bytes: the text runs from offset 4 to k -
  // 2 and the check byte sits at k - 1. It also makes the fixed offsets below valid.
  if (k < 8 || frame[1] != 0x02 || frame[2] == 'T') return scale_failure("Invalid scale net-weight response");
  std::uint8_t check = 0;
  // The bound stops at k - 2, the last text byte, so the check byte is not folded into itself.
  for (std::size_t i = 2; i + 2 <= k; ++i) check ^= frame[i];
  if (check != frame[k - 1]) return scale_failure("Scale response data checksum failed");
  const std::string_view raw(reinterpret_cast<const char*>(frame.data()) + 4, k - 1 - 4);
  if (!shared::utf8_is_valid(raw)) return scale_failure("Invalid scale weight text");
  const std::string_view text = shared::trim(raw);
  // Splits the number from the unit: "1.250kg" gives "1.250" and "kg", with or without a space
  // between them.
  const std::size_t number_end = text.find_first_not_of("0123456789.,");
  std::string number(text.substr(0, number_end));
  const std::size_t point = number.find_first_of(".,");
  std::replace(number.begin(), number.end(), ',', '.');
  // A comma counts as a decimal point, so "1,250" is 1.25 with three decimals, while "1,250.5" has
  // two points and is refused.
  const bool only_number_characters = !number.empty() && number.find_first_not_of("0123456789.") == std::string::npos &&
                                      std::count(number.begin(), number.end(), '.') <= 1 && number != ".";
  auto value = only_number_characters ? shared::parse_f64_text(number) : std::nullopt;
  if (!value) return scale_failure("Invalid scale weight number");
  const char sign = static_cast<char>(frame[3]);
  double weight = sign == '-' ? -*value : *value;
  ScaleReading reading;
  reading.unit =
      std::string(shared::trim(number_end == std::string_view::npos ? std::string_view() : text.substr(number_end)));
  // Counts the digits sent after the point, trailing zeros included, so "12.50" keeps 2 although
  // the double cannot show it.
  const std::size_t decimals = point == std::string::npos ? 0 : number.size() - point - 1;
  if (decimals > 6) return scale_failure("Invalid scale weight precision");
  if (!std::isfinite(weight) || reading.unit.empty() || (sign != ' ' && sign != '+' && sign != '-'))
    return scale_failure("Invalid scale weight or unit");
  reading.weight = weight;
  reading.decimals = static_cast<std::uint8_t>(decimals);
  reading.stable = frame[2] == 'S';
  reading.overload = frame[2] == 'F';
  return reading;
}

// The size test comes first in the condition because the other tests index into the payload, which
// may be empty.
ScaleParse read_weight_payload(std::span<const std::uint8_t> payload) {
  if (payload.size() < 8 || payload[3] > 6 || payload[1] > 2 || payload[4] > 1)
    return scale_failure("Invalid scale weight data or mode");
  if (payload[2] > 15) return scale_failure("Unknown scale weight unit");
  // A 24-bit magnitude, high byte first; the sign travels in its own byte. Bytes 00 04 D2 are
  // 1234, which with 2 decimals becomes 12.34.
  const std::uint32_t magnitude = (std::uint32_t{payload[5]} << 16) | (std::uint32_t{payload[6]} << 8) | payload[7];
  ScaleReading reading;
  reading.decimals = payload[3];
  reading.weight = magnitude / std::pow(10.0, reading.decimals);
  if (payload[4] == 1) reading.weight = -reading.weight;
  reading.unit = scale_unit_names[payload[2]];
  reading.stable = (payload[0] & 0x01) != 0;
  // Either of two status bits, 0x02 or 0x08, marks an overload.
  reading.overload = (payload[0] & 0x0A) != 0;
  return reading;
}

}  // namespace

// Works bit by bit from the highest, with a start value of 0. A single byte 0x01 is shifted up to
// 0x8000 in seven steps, and the eighth drops that bit and leaves 0x1021.
std::uint16_t crc16_xmodem(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

ScaleParse scale_parse_response(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> fresh) {
  buffer.insert(buffer.end(), fresh.begin(), fresh.end());
  if (buffer.size() > scale_buffer_limit) {
    buffer.clear();
    return scale_failure("Invalid scale response length");
  }
  for (;;) {
    // Drops bytes before the first possible start byte, so line noise between frames does no harm.
    auto start = std::find_if(buffer.begin(), buffer.end(),
                              [](std::uint8_t b) { return b == 0x01 || b == 0xAA || b == 0xAB; });
    buffer.erase(buffer.begin(), start);
    if (buffer.empty()) return ScaleNeedMore{};

    if (buffer[0] == 0x01) {
      std::size_t k = 1;
      while (k + 1 < buffer.size() && !(buffer[k] == 0x03 && buffer[k + 1] == 0x04)) ++k;
      if (buffer.size() < 2 || k + 1 >= buffer.size()) return ScaleNeedMore{};
      std::vector<std::uint8_t> frame(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k + 2));
      // The frame leaves the buffer before it is checked, so a bad one is not parsed again and the
      // bytes after it are kept.
      take_front(buffer, k + 2);
      return read_text_frame(frame, k);
    }

    if (buffer.size() < binary_header_size) return ScaleNeedMore{};
    std::uint8_t header_sum = 0;
    for (std::size_t i = 0; i < 12; ++i) header_sum = static_cast<std::uint8_t>(header_sum + buffer[i]);
    // With a wrong sum the length field cannot be relied on, so the end of the frame is unknown
    // and the whole buffer is dropped.
    if (header_sum != buffer[12]) {
      buffer.clear();
      return scale_failure("Scale response header checksum failed");
    }
    const std::size_t length = (std::size_t{buffer[10]} << 8) | buffer[11];
    if (length > binary_payload_limit) {
      buffer.clear();
      return scale_failure("Invalid scale response length");
    }
    // The two CRC bytes are present only with a payload: 8 payload bytes make a frame of 23, an
    // empty payload one of 13.
    const std::size_t frame_length = binary_header_size + length + (length > 0 ? 2 : 0);
    if (buffer.size() < frame_length) return ScaleNeedMore{};
    // A copy, because the payload view below must stay valid after the buffer is shortened.
    std::vector<std::uint8_t> frame(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frame_length));
    take_front(buffer, frame_length);
    const std::span<const std::uint8_t> payload(frame.data() + binary_header_size, length);
    if (length > 0) {
      const std::uint16_t sent = static_cast<std::uint16_t>((frame[13 + length] << 8) | frame[14 + length]);
      if (crc16_xmodem(payload) != sent) return scale_failure("Scale response data checksum failed");
    }
    // An intact frame with another command carries no weight; it is passed over and the loop tries
    // the bytes behind it.
    if (frame[5] != 0x83 || frame[6] != 0x00) continue;
    return read_weight_payload(payload);
  }
}

}  // namespace vontrel::devices
