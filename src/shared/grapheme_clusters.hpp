#pragma once
// Where text may be cut without breaking what a reader sees as one
// character: the ends of its grapheme clusters (a letter with its marks, a
// Tamil consonant with its virama, an emoji with its modifiers).
#include <cstddef>
#include <string_view>
#include <vector>

namespace vontrel::shared {

// The byte offsets in UTF-8 `text` at which a grapheme cluster ends, in
// order, the text's size last; none for empty text. An ill-formed sequence
// counts as one cluster of its own bytes.
std::vector<std::size_t> grapheme_cluster_ends(std::string_view text);

}  // namespace vontrel::shared
