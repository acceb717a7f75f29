#include "shared/percent_encoding.hpp"

#include "shared/hex_digits.hpp"

namespace vontrel::shared {
namespace {

bool kept_as_is(unsigned char c, PercentKept kept) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (c == '-' || c == '.' || c == '_') return true;
  return kept == PercentKept::unreserved ? c == '~' : c == '*';
}

}  // namespace

std::string percent_encode(std::string_view bytes, PercentKept kept) {
  std::string out;
  out.reserve(bytes.size());
  for (const unsigned char c : bytes) {
    if (kept_as_is(c, kept)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && kept == PercentKept::form) {
      out += '+';
    } else {
      out += '%';
      hex_append(out, c, HexCase::upper);
    }
  }
  return out;
}

}  // namespace vontrel::shared
