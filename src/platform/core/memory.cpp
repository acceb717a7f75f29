/*
 * Edits and carries the allocator's settings text as plain strings, without touching the
 * environment.
 */
#include "platform/core/memory.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vontrel::platform {

std::optional<std::string> tunables_with_thread_caches_off(std::optional<std::string_view> current) {
  const std::string off = std::string(malloc_thread_cache_setting) + "=0";
  if (!current || current->empty()) return off;
  // Settings are name=value entries apart by colons.
  std::string_view rest = *current;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // The whole name before the equals sign is compared, so a longer name that merely begins alike
    // does not count.
    if (entry.substr(0, entry.find('=')) == malloc_thread_cache_setting) return std::nullopt;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // "a=1" and "a=1:" both become "a=1:glibc.malloc.tcache_count=0".
  return std::string(*current) + (current->ends_with(':') ? "" : ":") + off;
}

// An unset variable gives an empty text, an empty value gives "=".
std::string given_tunables_text(const std::optional<std::string>& given) { return given ? "=" + *given : ""; }

std::optional<std::string> given_tunables_value(std::string_view text) {
  if (!text.starts_with('=')) return std::nullopt;
  return std::string(text.substr(1));
}

}  // namespace vontrel::platform
