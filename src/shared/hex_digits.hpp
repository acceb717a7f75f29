#pragma once
// Bytes written as hexadecimal digits, two to a byte, high half first: the
// one table of digits every checksum, token and percent escape writes with,
// and the one reader of a digit that every escape and note decoder reads with.
#include <cstdint>
#include <optional>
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

// The value 0..15 of one digit, in either case; none for any other byte.
std::optional<std::uint8_t> hex_digit_value(char c);

// The bytes that pairs of digits (high half first, either case) stand for;
// none when the text is not whole pairs of digits.
std::optional<std::string> hex_bytes(std::string_view digits);

}  // namespace vontrel::shared
