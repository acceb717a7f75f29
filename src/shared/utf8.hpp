#pragma once
// UTF-8 decoding that never fails: text from files, databases and outside
// services may carry broken sequences, and every reader here sees them the
// same way, as one U+FFFD per maximal ill-formed subpart.
#include <cstddef>
#include <string>
#include <string_view>

namespace vontrel::shared {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One step of decoding: the scalar value at the front of `text` and the
// number of bytes it takes. An ill-formed subpart decodes as U+FFFD with the
// length of the maximal subpart (at least 1). `text` must not be empty.
struct Utf8Step {
  char32_t scalar;
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view text);

bool utf8_is_valid(std::string_view text);

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 form of a scalar value (a surrogate or a value above
// U+10FFFF appends U+FFFD).
void utf8_append(std::string& out, char32_t scalar);

// Counts scalar values; an ill-formed subpart counts as one (as its U+FFFD).
std::size_t utf8_count(std::string_view text);

// Whether the text holds a control character (U+0000..U+001F,
// U+007F..U+009F).
bool utf8_has_control(std::string_view text);

// The first `count` scalar values of the text (ill-formed subparts count as
// one each and are kept as they are); the whole text when it is shorter.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// The text after its first `count` scalar values.
std::string_view utf8_skip(std::string_view text, std::size_t count);

std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view scalars);

}  // namespace vontrel::shared
