#include "shared/http_headers.hpp"

#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {

void HeaderList::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::optional<std::string_view> HeaderList::find(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (eq_ignore_ascii_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string http_header_text(const HeaderList& headers, std::string_view name) {
  const std::optional<std::string_view> value = headers.find(name);
  if (!value) return {};
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  }
  return std::string(trim(*value));
}

std::string text_trim_owned(std::string_view text) {
  std::string_view trimmed = trim(text);
  if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
    trimmed = trim(trimmed.substr(1, trimmed.size() - 2));
  }
  return std::string(trimmed);
}

std::string text_or_default(std::string_view text, std::string_view default_text) {
  std::string trimmed = text_trim_owned(text);
  if (!trimmed.empty()) return trimmed;
  return std::string(default_text);
}

}  // namespace vontrel::shared
