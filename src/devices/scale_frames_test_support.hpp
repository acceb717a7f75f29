#pragma once
// Scale reply frames as the scale sends them, for this folder's tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/scale_protocol.hpp"

namespace vontrel::devices::testing {

using Bytes = std::vector<std::uint8_t>;

// 01 02 status sign text check 03 04; the check byte is the XOR of status to
// the text's end, spoiled when `bad_check`.
inline Bytes scale_text_frame(char status, char sign, std::string_view text, bool bad_check = false) {
  Bytes frame{0x01, 0x02, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(sign)};
  // A byte at a time: GCC 12's optimiser takes a range insert into this
  // four-byte start for a copy past its end and warns.
  for (const char c : text) frame.push_back(static_cast<std::uint8_t>(c));
  std::uint8_t check = 0;
  for (std::size_t i = 2; i < frame.size(); ++i) check ^= frame[i];
  frame.push_back(bad_check ? static_cast<std::uint8_t>(check ^ 0xFF) : check);
  frame.push_back(0x03);
  frame.push_back(0x04);
  return frame;
}

// A binary frame with the right header sum and CRC (spoiled when `bad_crc`).
inline Bytes scale_binary_frame(std::uint8_t command_high, std::uint8_t command_low, const Bytes& payload,
                                bool bad_crc = false) {
  Bytes frame{0xAA,
              0,
              0,
              0,
              0,
              command_high,
              command_low,
              0,
              0,
              0,
              static_cast<std::uint8_t>(payload.size() >> 8),
              static_cast<std::uint8_t>(payload.size() & 0xFF)};
  std::uint8_t sum = 0;
  for (auto b : frame) sum = static_cast<std::uint8_t>(sum + b);
  frame.push_back(sum);
  frame.insert(frame.end(), payload.begin(), payload.end());
  if (!payload.empty()) {
    std::uint16_t crc = crc16_xmodem(payload);
    if (bad_crc) crc ^= 1;
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  }
  return frame;
}

inline Bytes scale_weight_payload(std::uint8_t status, std::uint8_t mode, std::uint8_t unit, std::uint8_t decimals,
                                  std::uint8_t sign, std::uint32_t magnitude) {
  return {status,
          mode,
          unit,
          decimals,
          sign,
          static_cast<std::uint8_t>(magnitude >> 16),
          static_cast<std::uint8_t>((magnitude >> 8) & 0xFF),
          static_cast<std::uint8_t>(magnitude & 0xFF)};
}

inline std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vontrel::devices::testing
