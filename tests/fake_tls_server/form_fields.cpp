#include "form_fields.hpp"

#include <algorithm>
#include <charconv>

namespace vontrel::testing {
namespace {

// Decodes one form component; nullopt for a "%" without two hex digits.
std::optional<std::string> form_decode(std::string_view text) {
  std::string out;
  for (std::size_t n = 0; n < text.size(); ++n) {
    if (text[n] == '+') {
      out += ' ';
    } else if (text[n] == '%') {
      if (n + 2 >= text.size()) return std::nullopt;
      unsigned byte = 0;
      const char* digits = text.data() + n + 1;
      const auto [end, error] = std::from_chars(digits, digits + 2, byte, 16);
      if (error != std::errc{} || end != digits + 2) return std::nullopt;
      out += static_cast<char>(byte);
      n += 2;
    } else {
      out += text[n];
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<FormField>> form_fields(std::string_view text) {
  std::vector<FormField> pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto name = form_decode(pair.substr(0, eq));
    auto value = form_decode(pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    pairs.push_back({std::move(*name), std::move(*value)});
  }
  return pairs;
}

bool form_field_names_are(const std::vector<FormField>& pairs, std::initializer_list<const char*> names) {
  return std::ranges::equal(pairs, names, [](const FormField& pair, const char* name) { return pair.name == name; });
}

}  // namespace vontrel::testing
