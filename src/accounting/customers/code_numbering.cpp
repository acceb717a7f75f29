#include "accounting/customers/code_numbering.hpp"

#include <limits>

namespace vontrel::accounting::customers {
namespace {

constexpr std::size_t max_sequence_width = 160;
constexpr const char* one_sequence_message = "Debtor Coding requires one numeric sequence of up to 160 digits";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first `count` characters (UTF-8 scalar values) of the text.
std::string first_characters(std::string_view text, std::uint64_t count) {
  std::size_t at = 0;
  for (std::uint64_t taken = 0; at < text.size() && taken < count; ++taken) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

std::optional<CodeFormatDirective> code_format_directive_parse(std::string_view text) {
  if (text.empty() || text[0] != '%') return std::nullopt;
  CodeFormatDirective directive;
  std::size_t at = 1;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t digits_start = at;
    std::uint64_t value = 0;
    bool overflow = false;
    while (at < text.size() && is_digit(text[at])) {
      const auto digit = static_cast<std::uint64_t>(text[at] - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) value = value * 10 + digit;
      ++at;
    }
    if (at > digits_start) directive.precision = overflow ? std::numeric_limits<std::uint64_t>::max() : value;
  }
  if (at >= text.size()) return std::nullopt;
  const char conversion = text[at];
  if (conversion == 'd' || conversion == 'D') {
    directive.conversion = 'd';
  } else if (conversion == 's' || conversion == 'S') {
    directive.conversion = 's';
  } else {
    return std::nullopt;
  }
  directive.length = at + 1;
  return directive;
}

Result<CodePattern> debtor_coding_parse(std::string_view pattern, const std::vector<std::string>& arguments) {
  bool specifier_mode = false;
  for (std::size_t at = pattern.find('%'); at != std::string_view::npos; at = pattern.find('%', at + 1)) {
    auto directive = code_format_directive_parse(pattern.substr(at));
    if (directive && directive->conversion == 'd') {
      specifier_mode = true;
      break;
    }
  }

  CodePattern result;
  std::string current;
  bool have_sequence = false;
  std::size_t next_argument = 0;
  auto take_sequence = [&](std::uint64_t width) -> Result<void> {
    if (have_sequence || width > max_sequence_width) return fail(one_sequence_message);
    have_sequence = true;
    result.prefix = std::move(current);
    result.width = static_cast<std::size_t>(width);
    current.clear();
    return {};
  };

  std::size_t at = 0;
  while (at < pattern.size()) {
    const char c = pattern[at];
    if (!specifier_mode && c == '#') {
      std::size_t end = at;
      while (end < pattern.size() && pattern[end] == '#') ++end;
      if (auto taken = take_sequence(end - at); !taken) return std::unexpected(taken.error());
      at = end;
      continue;
    }
    if (c == '%') {
      if (auto directive = code_format_directive_parse(pattern.substr(at))) {
        if (directive->conversion == 'd') {
          if (auto taken = take_sequence(directive->precision.value_or(0)); !taken)
            return std::unexpected(taken.error());
        } else if (next_argument < arguments.size()) {
          const std::string& argument = arguments[next_argument++];
          current += directive->precision ? first_characters(argument, *directive->precision) : argument;
        }
        at += directive->length;
        continue;
      }
    }
    current += c;
    ++at;
  }
  if (!have_sequence) return fail("Debtor Coding requires a numeric sequence");
  result.suffix = std::move(current);
  return result;
}

std::optional<std::int64_t> code_numeric_run_find(const CodePattern& pattern, std::string_view code) {
  if (code.size() < pattern.prefix.size() + pattern.suffix.size() + 1) return std::nullopt;
  if (!code.starts_with(pattern.prefix) || !code.ends_with(pattern.suffix)) return std::nullopt;
  const std::string_view digits = code.substr(pattern.prefix.size(),
                                              code.size() - pattern.prefix.size() - pattern.suffix.size());
  std::int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const int digit = c - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string code_number_format(const CodePattern& pattern, std::int64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < pattern.width) digits.insert(0, pattern.width - digits.size(), '0');
  return pattern.prefix + digits + pattern.suffix;
}

}  // namespace vontrel::accounting::customers
