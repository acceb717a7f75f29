#include "shared/grapheme_clusters.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "shared/utf8.hpp"

namespace vontrel::shared {
namespace {

// Each UTF-8 sequence as a cluster of its own, when ICU cannot say more.
std::vector<std::size_t> sequence_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < text.size();) {
    at += std::max<std::size_t>(utf8_step(text.substr(at)).length, 1);
    ends.push_back(at);
  }
  return ends;
}

}  // namespace

std::vector<std::size_t> grapheme_cluster_ends(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return sequence_ends(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utf8(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
  if (U_FAILURE(status)) return sequence_ends(text);
  // The root locale: where a cut may go must not depend on the machine's
  // language.
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status),
                                                                &ubrk_close);
  if (U_FAILURE(status)) return sequence_ends(text);
  ubrk_setUText(breaks.get(), utf8.get(), &status);
  if (U_FAILURE(status)) return sequence_ends(text);
  // The iterator's offsets are the UTF-8 text's own byte offsets.
  std::vector<std::size_t> ends;
  for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; end = ubrk_next(breaks.get()))
    ends.push_back(static_cast<std::size_t>(end));
  if (ends.empty() || ends.back() != text.size()) return sequence_ends(text);
  return ends;
}

}  // namespace vontrel::shared
