/*
 * Shortens text to a character limit; the dots come on top, so limit 200 can give 203.
 */
#include "mall_reporting/reply_text_clip.hpp"

#include <fmt/format.h>

#include "shared/utf8.hpp"

namespace vontrel::mall_reporting {

std::string reply_text_clip(std::string_view text, std::size_t count) {
  if (shared::utf8_count(text) <= count) return std::string(text);
  return fmt::format("{}...", shared::utf8_prefix(text, count));
}

}  // namespace vontrel::mall_reporting
