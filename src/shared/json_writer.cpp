#include "shared/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "shared/hex_digits.hpp"
#include "shared/utf8.hpp"

namespace vontrel::shared {
namespace {

void append_decimal_exponent(std::string& out, int exponent, FloatLayout layout) {
  out.push_back('e');
  if (exponent < 0) {
    out.push_back('-');
    exponent = -exponent;
  } else if (layout == FloatLayout::signed_exponent) {
    out.push_back('+');
  }
  out += std::to_string(exponent);
}

// The shortest digits that read back as a value, without their point, and
// the power of ten of the first: value = d.ddd x 10^exponent.
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};

ShortestDigits shortest_digits(double value) {
  // Shortest scientific form, e.g. "1.2345e+02".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = scientific.find('e');
  ShortestDigits shortest;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') shortest.digits.push_back(c);
  }
  std::string_view exponent_text = scientific.substr(e_at + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), shortest.exponent);
  return shortest;
}

// The digits with an exponent when the value is very large or very small,
// else as a plain decimal with at least one digit after its point.
void append_shortest_decimal(std::string& out, const ShortestDigits& shortest, FloatLayout layout) {
  const std::string& digits = shortest.digits;
  const int exponent = shortest.exponent;
  const int count = static_cast<int>(digits.size());
  if (exponent >= 16 || exponent < -5) {
    out.push_back(digits.front());
    if (count > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    append_decimal_exponent(out, exponent, layout);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (count <= exponent + 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  }
}

}  // namespace

std::string float_text(double value, FloatLayout layout) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  std::string out;
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) {
    out += "0.0";
    return out;
  }
  // A whole number below 2^53 is its own shortest form (no shorter digits
  // come back to it), laid out below as its digits and ".0": written so at
  // once, as most amounts and rates of a list are.
  if (value < 9007199254740992.0 && value == std::floor(value)) {
    char whole[24];
    const auto written = std::to_chars(whole, whole + sizeof whole, static_cast<std::uint64_t>(value));
    out.append(whole, written.ptr);
    out += ".0";
    return out;
  }

  append_shortest_decimal(out, shortest_digits(value), layout);
  return out;
}

namespace {

// One ASCII byte inside a JSON string: the quote, the backslash and the
// controls escaped, every other byte as it is.
void append_json_escaped_ascii(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        out += "\\u00";
        hex_append(out, static_cast<std::uint8_t>(c));
      } else {
        out.push_back(c);
      }
  }
}

}  // namespace

void append_json_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    // A run of plain ASCII goes over as it is.
    std::size_t plain = 0;
    while (plain < text.size()) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++plain;
    }
    if (plain > 0) {
      out.append(text.substr(0, plain));
      text.remove_prefix(plain);
      continue;
    }
    const Utf8Step step = utf8_step(text);
    if (!step.valid) {
      utf8_append(out, replacement_character);
      text.remove_prefix(step.length);
      continue;
    }
    if (step.length > 1) {
      out.append(text.substr(0, step.length));
      text.remove_prefix(step.length);
      continue;
    }
    append_json_escaped_ascii(out, text.front());
    text.remove_prefix(1);
  }
  out.push_back('"');
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_quoted(out, text);
  return out;
}

namespace {

// `raw`, when given, names the one member written from checked text in place
// of its stored value.
void append_compact_object(std::string& out, const Json& object, FloatLayout layout, const RawJsonMember* raw) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, member] : object.get_ref<const Json::object_t&>()) {
    if (!first) out.push_back(',');
    first = false;
    append_json_quoted(out, key);
    out.push_back(':');
    if (raw && key == raw->key) {
      append_checked_json_compact(out, raw->text);
    } else {
      append_compact_json(out, member, layout);
    }
  }
  out.push_back('}');
}

}  // namespace

void append_checked_json_compact(std::string& out, std::string_view checked) {
  out.reserve(out.size() + checked.size());
  bool in_string = false;
  for (std::size_t n = 0; n < checked.size(); ++n) {
    const char c = checked[n];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && n + 1 < checked.size()) {
        out.push_back(checked[++n]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
      in_string = c == '"';
    }
  }
}

std::string to_compact_json(const Json& object, const RawJsonMember& raw, FloatLayout layout) {
  std::string out;
  if (!object.is_object()) {
    append_compact_json(out, object, layout);
    return out;
  }
  append_compact_object(out, object, layout, &raw);
  return out;
}

void append_compact_json(std::string& out, const Json& value, FloatLayout layout) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      out += std::isfinite(number) ? float_text(number, layout) : "null";
      return;
    }
    case Json::value_t::string:
      append_json_quoted(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::binary: {
      // Bytes travel as an array of byte numbers. Room for the longest
      // form is set aside at once: a large array then grows its text
      // without a copy, and the room it leaves unwritten is never touched.
      const std::size_t longest = out.size() + value.get_binary().size() * 4 + 2;
      if (longest > out.capacity()) out.reserve(std::max(longest, out.capacity() * 2));
      out.push_back('[');
      bool first = true;
      for (std::uint8_t byte : value.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(byte);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_compact_json(out, element, layout);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object:
      append_compact_object(out, value, layout, nullptr);
      return;
  }
}

std::string to_compact_json(const Json& value, FloatLayout layout) {
  std::string out;
  append_compact_json(out, value, layout);
  return out;
}

}  // namespace vontrel::shared
