/*
 * Checks UTF-8 replacement, validation, counting, cutting and transcoding against literal byte
 * strings. Tables pair inputs with expected outputs and name the failing row or count in most
 * messages. Ill-formed input is the main subject: what it turns into and how many scalars it
 * counts as.
 */
#include "shared/utf8.hpp"

#include <gtest/gtest.h>

namespace vontrel::shared {
namespace {

const std::string fffd = "\xef\xbf\xbd";

struct LossyCase {
  const char* name;
  std::string input;
  std::string output;
};

TEST(Utf8Test, LossyReplacesEachMaximalSubpart) {
  // Literals are split where a hex digit follows an escape, because "\x80b" would be read as one
  // escape.
  const LossyCase cases[] = {
      {"ascii", "abc", "abc"},
      {"valid multibyte", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + fffd + "b"},
      {"two continuations", "\x80\xbf", fffd + fffd},
      {"truncated three-byte",
       "\xe2\x82"
       "a",
       fffd + "a"},
      {"truncated four-byte at end", "\xf0\x9f\x98", fffd},
      {"overlong two-byte", "\xc0\xaf", fffd + fffd},
      {"overlong three-byte", "\xe0\x80\xaf", fffd + fffd + fffd},
      {"surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"invalid lead", "\xf5\xff", fffd + fffd},
      {"lead then ascii",
       "\xc3"
       "A",
       fffd + "A"},
      // The Unicode standard's own example of maximal subparts.
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
  };
  for (const LossyCase& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.output) << c.name;
    // Validity needs no column of its own: a text is well formed exactly when the lossy pass
    // leaves it unchanged.
    EXPECT_EQ(utf8_is_valid(c.input), c.input == c.output) << c.name;
  }
}

TEST(Utf8Test, CountsAndCutsByScalarValues) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(utf8_count(text), 5u);
  EXPECT_EQ(utf8_count(""), 0u);
  // The cut-short E2 82 counts once, then "a", then FF: three.
  EXPECT_EQ(utf8_count("\xe2\x82"
                       "a\xff"),
            3u);
  struct Case {
    std::size_t count;
    std::string prefix;
  };
  const Case cases[] = {
      {0, ""}, {1, "a"}, {2, "a\xc3\xa9"}, {4, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}, {5, text}, {99, text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_prefix(text, c.count), c.prefix) << c.count;
    // Both cuts must meet at the same byte, with no gap or overlap, also at 0 and past the end.
    EXPECT_EQ(std::string(utf8_prefix(text, c.count)) + std::string(utf8_skip(text, c.count)), text);
  }
}

TEST(Utf8Test, DecodeAndEncodeRoundTrip) {
  const std::string text = "x\xc3\xa9\xf0\x9f\x98\x80";
  EXPECT_EQ(utf8_decode(text), (std::u32string{U'x', U'\u00e9', U'\U0001F600'}));
  EXPECT_EQ(utf8_encode(utf8_decode(text)), text);
  EXPECT_EQ(utf8_decode("\xff"), std::u32string{replacement_character});
  // A surrogate and a number above U+10FFFF have no UTF-8 form, so each is replaced.
  EXPECT_EQ(utf8_encode(std::u32string{char32_t{0xD800}, char32_t{0x110000}}), fffd + fffd);
}

}  // namespace
}  // namespace vontrel::shared
