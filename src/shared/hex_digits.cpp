/*
 * Converts between bytes and hexadecimal text. Writing goes through one function that appends a
 * byte's two digits, reading through one that values a single digit, so both letter cases are
 * accepted wherever pairs are decoded.
 */
#include "shared/hex_digits.hpp"

namespace vontrel::shared {

void hex_append(std::string& out, std::uint8_t byte, HexCase letters) {
  const char* digits = letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  // The high half goes first: 0x4F gives index 4, then 15, written "4f" in lower case.
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) hex_append(out, byte);
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::uint8_t> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<std::string> hex_bytes(std::string_view digits) {
  // Empty text passes this test and yields an empty string, which is distinct from no result.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto high = hex_digit_value(digits[i]);
    const auto low = hex_digit_value(digits[i + 1]);
    if (!high || !low) return std::nullopt;
    // For "4f" this is 4 << 4 | 15, which is 79.
    bytes.push_back(static_cast<char>(*high << 4 | *low));
  }
  return bytes;
}

}  // namespace vontrel::shared
