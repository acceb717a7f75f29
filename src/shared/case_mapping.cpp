/*
 * Maps letter case through ICU, with one shared routine that takes the ICU function for the
 * direction wanted. Text is repaired to well-formed UTF-8 first, and that repaired text, not the
 * caller's bytes, comes back unchanged when ICU reports a failure.
 */
#include "shared/case_mapping.hpp"

#include <unicode/ucasemap.h>

#include <memory>

#include "shared/utf8.hpp"

namespace vontrel::shared {
namespace {

using MapFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, MapFunction map) {
  const std::string input = utf8_lossy(text);
  if (input.empty()) return input;
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: case mapping must not depend on the machine's language.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> case_map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return input;

  std::string out(input.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length = map(case_map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                               static_cast<int32_t>(input.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU still returns the full length needed, so the second attempt fits exactly.
      // Twenty "ΐ" are 40 bytes and get a 56-byte buffer, but their upper case takes 120.
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return input;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return input;
}

}  // namespace

std::string to_upper(std::string_view text) { return map_case(text, &ucasemap_utf8ToUpper); }
std::string to_lower(std::string_view text) { return map_case(text, &ucasemap_utf8ToLower); }

}  // namespace vontrel::shared
