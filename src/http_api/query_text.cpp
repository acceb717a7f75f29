/*
 * Splits the redirect's query at each `&`, then at the first `=`, and keeps the three fields it
 * knows, skipping other keys. Decoding comes after splitting, so an escaped `%26` or `%3D` stays
 * part of its text instead of separating fields.
 */
#include "http_api/query_text.hpp"

#include <fmt/format.h>

namespace vontrel::http_api {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An incomplete or non-hex escape stays as it came: `%4` and `%zz` come out unchanged, while `%2B`
// gives `+` (2 * 16 + 11 = 43).
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<OAuthCallbackQuery> oauth_callback_query_read(std::string_view query) {
  OAuthCallbackQuery out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
    std::optional<std::string>* field = nullptr;
    if (key == "code") field = &out.code;
    if (key == "state") field = &out.state;
    if (key == "error") field = &out.error;
    if (!field) continue;
    // Presence counts, not content: `code&code=x` fails, because a key without `=` already stored
    // an empty value.
    if (field->has_value()) return fail(fmt::format("duplicate field `{}`", key));
    *field = std::move(value);
  }
  return out;
}

}  // namespace vontrel::http_api
