#pragma once
// The weight scale's wire format: the two requests and the two reply frames
// (a short text frame and a binary frame), parsed out of a receive buffer
// that may hold noise, partial frames and several frames at once.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vontrel::devices {

inline constexpr std::uint8_t scale_poll_request = 0x11;
inline constexpr std::array<std::uint8_t, 13> scale_weight_request = {0xAB, 0x00, 0x01, 0xE2, 0x40, 0x80, 0x02,
                                                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x50};
// The receive buffer never holds more than this.
inline constexpr std::size_t scale_buffer_limit = 8192;

struct ScaleReading {
  std::string unit;
  double weight = 0;
  bool stable = false;
  bool overload = false;
  std::uint8_t decimals = 0;
};

struct ScaleNeedMore {};
struct ScaleFailure {
  std::string message;
};
using ScaleParse = std::variant<ScaleNeedMore, ScaleReading, ScaleFailure>;

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
std::uint16_t crc16_xmodem(std::span<const std::uint8_t> bytes);

// Appends `fresh` to `buffer` and takes out the first complete frame: a
// reading (later bytes stay), a failure, or need more. Frames of other
// commands are skipped.
ScaleParse scale_parse_response(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> fresh);

}  // namespace vontrel::devices
