#include "shared/percent_decoding.hpp"

#include "shared/hex_digits.hpp"

namespace vontrel::shared {

std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && how.plus_is_blank) {
      out.push_back(' ');
      continue;
    }
    const auto high = c == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : std::nullopt;
    const auto low = high ? hex_digit_value(text[i + 2]) : std::nullopt;
    if (!low) {
      if (c == '%' && how.stray_percent_refused) return std::nullopt;
      out.push_back(c);
      continue;
    }
    const char byte = static_cast<char>(*high * 16 + *low);
    if (byte == '\0' && how.nul_refused) return std::nullopt;
    out.push_back(byte);
    i += 2;
  }
  return out;
}

}  // namespace vontrel::shared
