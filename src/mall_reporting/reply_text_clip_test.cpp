/*
 * Checks the clip at its limit, one past it, with multi-byte characters and with empty text, for
 * the exact result and for valid UTF-8.
 */
#include "mall_reporting/reply_text_clip.hpp"

#include <gtest/gtest.h>

#include "shared/utf8.hpp"

namespace vontrel::mall_reporting {
namespace {

// `count` is in units, not bytes: 300 times a two-byte character makes 600 bytes but 300
// characters.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t n = 0; n < count; ++n) text += unit;
  return text;
}

TEST(ReplyTextClip, CutsAfterCharactersNeverInsideOne) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"exactly the limit stays whole", repeated("a", 200), 200, repeated("a", 200)},
      {"one over the limit is cut", repeated("a", 201), 200, repeated("a", 200) + "..."},
      {"two-byte characters count once", repeated("\xC3\xA9", 300), 200, repeated("\xC3\xA9", 200) + "..."},
      {"four-byte characters count once", repeated("\xF0\x9F\x98\x80", 161), 160,
       repeated("\xF0\x9F\x98\x80", 160) + "..."},
      {"empty text", "", 160, ""},
  };
  for (const Case& c : cases) {
    const std::string clipped = reply_text_clip(c.text, c.count);
    EXPECT_EQ(clipped, c.expected) << c.name;
    EXPECT_TRUE(shared::utf8_is_valid(clipped)) << c.name;
  }
  // The limit covers the quoted text only: 200 kept letters and three dots make 203.
  EXPECT_EQ(shared::utf8_count(reply_text_clip(repeated("a", 201), 200)), 203u);
}

}  // namespace
}  // namespace vontrel::mall_reporting
