/*
 * Scans the pieces of JSON text, such as numbers, strings, literals and white space, with a cursor
 * over one input. A failed scan returns a fault code with the bytes read so far, which place_of()
 * can turn into a line and column. Numbers go through their integral, fraction and exponent digits
 * before the choice between an integer and a double; strings copy plain runs and pass each
 * backslash to the escape methods. The check_range and decode flags let a caller test the form
 * without computing the value. number() and string() rely on the caller having seen their first
 * byte.
 */
#include "records/json_tokenizer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "shared/hex_digits.hpp"
#include "shared/utf8.hpp"

namespace vontrel::records::detail {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of a number's text, capped far beyond any double.
long long exponent_of(std::string_view text) {
  std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return 0;
  std::string_view digits = text.substr(e + 1);
  bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  long long exponent = 0;
  // Capping in every round keeps the product within about ten times the cap, so even an endless
  // row of digits cannot overflow.
  for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
  return negative ? -exponent : exponent;
}

// Whether a number that does not convert is too large (rather than too
// small, which reads as zero).
bool exceeds_range(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
  std::size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view part = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
  std::size_t lead = whole.find_first_not_of('0');
  // The power of ten just above the first digit that is not zero: 3 for 123, 0 for 0.5 and -2 for
  // 0.001.
  long long magnitude = 0;
  if (lead != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - lead);
  } else {
    std::size_t first = part.find_first_not_of('0');
    if (first == std::string_view::npos) return false;  // zero
    magnitude = -static_cast<long long>(first);
  }
  // The caller asks this about numbers that did not fit a double, so the sign tells which side
  // they left: 1e400 gives 1 + 400, too large, and 1e-400 gives 1 - 400, too small.
  return magnitude + exponent_of(text) > 0;
}

// A whole number that needs no float, or none: "-0" and magnitudes beyond
// the signed range are floats.
std::optional<Number> whole_number(std::uint64_t significand, bool positive) {
  Number result;
  if (positive) {
    result.type = Number::Type::unsigned_int;
    result.u = significand;
    return result;
  }
  constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
  // Zero with a minus sign goes to the double path because an integer cannot keep that sign.
  if (significand == 0 || significand > min_magnitude) return std::nullopt;
  result.type = Number::Type::signed_int;
  // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is named
  // directly.
  result.i = significand == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(significand);
  return result;
}

}  // namespace

void JsonTokenizer::skip_white_space() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
}

JsonTokenizer::Place JsonTokenizer::place_of(std::size_t index) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < in_.size(); ++i) {
    if (in_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, index - line_start};
}

// Counts the elements of the array whose bracket is at the cursor, without moving it: "[1, 2,3]"
// has two commas and gives 3. Empty, unclosed, nested or string-holding arrays give 0. The
// elements are not validated, so "[1,,2]" also gives 3.
std::size_t JsonTokenizer::plain_array_length() const {
  std::size_t commas = 0;
  bool any = false;
  for (std::size_t i = pos_ + 1; i < in_.size(); ++i) {
    const char c = in_[i];
    if (c == ']') return any ? commas + 1 : 0;
    if (c == ',') {
      ++commas;
    } else if (c == '[' || c == '{' || c == '"') {
      return 0;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      any = true;
    }
  }
  return 0;
}

// Takes up to limit elements from 0 to 255 written without white space, into out or, when that is
// null, just past them. With first set, the cursor is on an element; otherwise a comma must come
// before each.
std::size_t JsonTokenizer::plain_bytes(std::uint8_t* out, std::size_t limit, bool first) {
  const char* text = in_.data();
  const std::size_t end = in_.size();
  std::size_t taken = 0, at = pos_;
  while (taken < limit) {
    std::size_t q = at;
    if (!first) {
      if (q >= end || text[q] != ',') break;
      ++q;
    }
    if (q >= end) break;
    // A byte below '0' wraps to a huge unsigned value, so the one comparison refuses both sides.
    unsigned value = static_cast<unsigned char>(text[q]) - '0';
    if (value > 9) break;
    ++q;
    // A leading zero takes no more digits, which leaves "01" to fail the test below, and three
    // digits at most keep the value under 1000.
    for (int more = 0; value != 0 && more < 2 && q < end; ++more, ++q) {
      const unsigned digit = static_cast<unsigned char>(text[q]) - '0';
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    // Without a separator right after it the number may go on, as in 1.5 or 1000, so it is left to
    // the full grammar.
    if (q >= end || (text[q] != ',' && text[q] != ']') || value > 255) break;
    if (out != nullptr) out[taken] = static_cast<std::uint8_t>(value);
    ++taken;
    // The cursor moves by whole elements: from ",7,256]" the 7 is taken and the comma before 256
    // stays unread.
    at = q;
    first = false;
  }
  pos_ = at;
  return taken;
}

Scan<void> JsonTokenizer::literal_rest(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return std::unexpected(here(Syntax::eof_value));
    // The wrong byte counts as read, so the reported place includes it.
    if (in_[pos_++] != expected) return std::unexpected(here(Syntax::expected_ident));
  }
  return {};
}

Scan<Number> JsonTokenizer::number(bool check_range) {
  const std::size_t start = pos_;
  const bool positive = in_[pos_] != '-';
  if (!positive) ++pos_;
  auto integral = integral_digits();
  if (!integral) return std::unexpected(integral.error());
  auto fraction = fraction_digits();
  if (!fraction) return std::unexpected(fraction.error());
  auto exponent = exponent_digits();
  if (!exponent) return std::unexpected(exponent.error());
  // An integer too large for 64 bits falls through and is converted again from its text, since its
  // significand is incomplete.
  if (!*fraction && !*exponent && !integral->overflow) {
    if (auto whole = whole_number(integral->significand, positive)) return *whole;
  }
  return floating(start, positive, check_range);
}

Scan<JsonTokenizer::Integral> JsonTokenizer::integral_digits() {
  if (at_end()) return std::unexpected(here(Syntax::eof_value));
  unsigned char c = in_[pos_++];
  Integral integral;
  if (c == '0') {
    // JSON allows no digit after a leading zero, so 01 ends here.
    if (!at_end() && is_digit(current())) return std::unexpected(looked_at(Syntax::invalid_number));
    return integral;
  }
  if (c < '1' || c > '9') return std::unexpected(here(Syntax::invalid_number));
  integral.significand = c - '0';
  while (!at_end() && is_digit(current())) {
    unsigned digit = current() - '0';
    // Asks whether significand * 10 + digit would pass the maximum, without computing it. After
    // 1844674407370955161 a 5 still fits and a 6 does not. The digits after an overflow are still
    // passed over, so that the cursor reaches the end of the number.
    if (!integral.overflow && integral.significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      integral.overflow = true;
    }
    if (!integral.overflow) integral.significand = integral.significand * 10 + digit;
    ++pos_;
  }
  return integral;
}

Scan<bool> JsonTokenizer::fraction_digits() {
  // False means that there is no fraction and the cursor has not moved; a dot without a digit
  // after it is a fault.
  if (at_end() || in_[pos_] != '.') return false;
  ++pos_;
  std::size_t digits = 0;
  while (!at_end() && is_digit(current())) {
    ++pos_;
    ++digits;
  }
  if (digits > 0) return true;
  if (at_end()) return std::unexpected(looked_at(Syntax::eof_value));
  return std::unexpected(looked_at(Syntax::invalid_number));
}

Scan<bool> JsonTokenizer::exponent_digits() {
  if (at_end() || (in_[pos_] != 'e' && in_[pos_] != 'E')) return false;
  ++pos_;
  if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
  if (at_end()) return std::unexpected(here(Syntax::eof_value));
  if (!is_digit(in_[pos_++])) return std::unexpected(here(Syntax::invalid_number));
  while (!at_end() && is_digit(current())) ++pos_;
  return true;
}

Scan<Number> JsonTokenizer::floating(std::size_t start, bool positive, bool check_range) {
  Number result;
  result.type = Number::Type::floating;
  // Without the range check just the type is set: f is not computed, and 1e999 passes.
  if (!check_range) return result;
  auto text = in_.substr(start, pos_ - start);
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (exceeds_range(text)) return std::unexpected(here(Syntax::number_out_of_range));
    // from_chars leaves the value untouched when it is out of range, so the zero is set here, with
    // the sign kept for -1e-400.
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc{} || ptr != text.data() + text.size()) {
    return std::unexpected(here(Syntax::invalid_number));
  }
  result.f = value;
  return result;
}

Scan<std::string> JsonTokenizer::string(bool decode) {
  ++pos_;
  std::string out;
  std::size_t start = pos_;
  while (true) {
    while (pos_ < in_.size()) {
      unsigned char c = current();
      // The byte is unsigned, so UTF-8 bytes from 0x80 up do not compare as control characters.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (at_end()) return std::unexpected(here(Syntax::eof_string));
    const unsigned char c = current();
    if (c != '"' && c != '\\') {
      ++pos_;
      return std::unexpected(here(Syntax::control_character));
    }
    if (decode) out.append(in_.substr(start, pos_ - start));
    ++pos_;
    if (c == '"') break;
    if (auto st = escape(out, decode); !st) return std::unexpected(st.error());
    start = pos_;
  }
  // Checked once over the whole decoded text, so the fault is placed after the closing quote and
  // not at the bad byte. Without decode the bytes are not tested and the result is empty.
  if (decode && !shared::utf8_is_valid(out)) return std::unexpected(here(Syntax::invalid_code_point));
  return out;
}

Scan<void> JsonTokenizer::escape(std::string& out, bool decode) {
  if (at_end()) return std::unexpected(here(Syntax::eof_string));
  if (!decode) return escape_form();
  switch (in_[pos_++]) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      return unicode_escape(out);
    default:
      return std::unexpected(here(Syntax::invalid_escape));
  }
}

// Only the form counts: what a \u escape would stand for does not.
Scan<void> JsonTokenizer::escape_form() {
  char c = in_[pos_++];
  if (c == 'u') {
    auto unit = hex4();
    if (!unit) return std::unexpected(unit.error());
    return {};
  }
  if (std::string_view(R"("\/bfnrt)").find(c) == std::string_view::npos) {
    return std::unexpected(here(Syntax::invalid_escape));
  }
  return {};
}

// After "\u": one code unit, or a surrogate pair written as two escapes.
Scan<void> JsonTokenizer::unicode_escape(std::string& out) {
  auto first = hex4();
  if (!first) return std::unexpected(first.error());
  std::uint32_t unit = *first;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return std::unexpected(here(Syntax::lone_surrogate));
  if (unit < 0xD800 || unit > 0xDBFF) {
    shared::utf8_append(out, unit);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (at_end()) return std::unexpected(here(Syntax::eof_string));
    if (in_[pos_++] != expected) return std::unexpected(here(Syntax::hex_escape_cut));
  }
  auto second = hex4();
  if (!second) return std::unexpected(second.error());
  if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(here(Syntax::lone_surrogate));
  shared::utf8_append(out, 0x10000 + ((unit - 0xD800) << 10) + (*second - 0xDC00));
  return {};
}

Scan<std::uint32_t> JsonTokenizer::hex4() {
  if (in_.size() - pos_ < 4) {
    // Fewer than four bytes are left, so the fault is placed at the end of the text.
    pos_ = in_.size();
    return std::unexpected(here(Syntax::eof_string));
  }
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const auto digit = shared::hex_digit_value(in_[pos_++]);
    if (!digit) return std::unexpected(here(Syntax::invalid_escape));
    value = value * 16 + *digit;
  }
  return value;
}

}  // namespace vontrel::records::detail
