/*
 * Reads numbers from text, accepting a text only if all of it fits the expected shape; an empty
 * text, a space or a trailing character gives nullopt, not a partial result. The integer readers
 * also refuse values out of range, while the floating-point reader turns them into infinity or
 * zero. The 64-bit and floating-point readers check the shape themselves and leave the conversion
 * to std::from_chars, which ignores the locale.
 */
#include "shared/number_text.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "shared/ascii.hpp"

namespace vontrel::shared {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint16_t> parse_u16_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the next step reaches at most 655359 and can't overflow,
    // however long the text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  // from_chars reads a minus sign itself but not a plus sign.
  const bool plus = !text.empty() && text.front() == '+';
  std::string_view number = plus ? text.substr(1) : text;
  // A minus counts as a sign only when no plus came before it, so "+-5" fails the digit check
  // below.
  const std::size_t first_digit = !plus && !number.empty() && number.front() == '-' ? 1 : 0;
  if (number.size() == first_digit) return std::nullopt;
  for (std::size_t i = first_digit; i < number.size(); ++i) {
    if (!is_digit(number[i])) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone don't ensure the range: 9223372036854775808 passes the loop and is refused here.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64_text(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (eq_ignore_ascii_case(body, "inf") || eq_ignore_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (eq_ignore_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Check the shape first: from_chars alone would accept a prefix.
  std::size_t i = 0;
  std::size_t integer_digits = 0;
  std::size_t fraction_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++integer_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++fraction_digits;
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exponent_negative = body[i++] == '-';
    const std::size_t exponent_start = i;
    while (i < body.size() && is_digit(body[i])) {
      // Stops growing at 100000 or more, so it never exceeds 999999; further digits are still
      // consumed to check the shape.
      if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (i == exponent_start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  // The body has no sign, because from_chars refuses a plus; the minus is put back at the end,
  // which also keeps "-0" negative.
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide by where the first
    // non-zero digit sits relative to the point.
    long long magnitude = exponent;
    std::size_t j = 0;
    for (; j < body.size() && body[j] == '0'; ++j) {
    }
    // With 1e400 the first non-zero digit is in the integer part, so the magnitude is 400 + 1 and
    // the result infinity.
    if (j < integer_digits) {
      magnitude += static_cast<long long>(integer_digits - j);
    } else {
      // Starts just past the point. For 0.001e-400 two zeros are skipped, the magnitude falls to
      // -402 and the result is zero.
      std::size_t k = integer_digits + 1;
      while (k < integer_digits + 1 + fraction_digits && body[k] == '0') ++k, --magnitude;
      if (k == integer_digits + 1 + fraction_digits) return negative ? -0.0 : 0.0;
    }
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace vontrel::shared
