#include "shared/percent_decoding.hpp"

namespace vontrel::shared {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && how.plus_is_blank) {
      out.push_back(' ');
      continue;
    }
    const int high = c == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0) {
      if (c == '%' && how.stray_percent_refused) return std::nullopt;
      out.push_back(c);
      continue;
    }
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0' && how.nul_refused) return std::nullopt;
    out.push_back(byte);
    i += 2;
  }
  return out;
}

}  // namespace vontrel::shared
