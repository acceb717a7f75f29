#pragma once
// Strict readers of numbers written as text. Neither trims: callers decide.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vontrel::shared {

// An optional single "+" or "-", then one or more ASCII digits and nothing
// else, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64_text(std::string_view text);

// An optional single "+", then one or more ASCII digits and nothing else,
// at most 65535 (a port or a serial port number).
std::optional<std::uint16_t> parse_u16_text(std::string_view text);

// A decimal floating-point number: optional "+" or "-", digits with an
// optional "." and fraction (either side of the point may be empty, not
// both), optional "e"/"E" with optional sign and at least one digit; or the
// words inf, infinity and nan in any letter case after the optional sign.
// Values beyond the double range read as infinity or zero.
std::optional<double> parse_f64_text(std::string_view text);

}  // namespace vontrel::shared
