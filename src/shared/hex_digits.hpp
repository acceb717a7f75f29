#pragma once
// Bytes written as hexadecimal digits, two to a byte, high half first: the
// one table of digits every checksum, token and percent escape writes with.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vontrel::shared {

enum class HexCase { lower, upper };

// The two digits of one byte appended to `out`.
void hex_append(std::string& out, std::uint8_t byte, HexCase letters = HexCase::lower);

// Every byte as two lower-case digits.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

}  // namespace vontrel::shared
