#include "shared/grapheme_clusters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vontrel::shared {
namespace {

// Each case: the text and where its clusters end.
TEST(GraphemeClusters, EndWhereAReaderSeesOneCharacterEnd) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> ends;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"ASCII", "ab c", {1, 2, 3, 4}},
      {"Chinese, a character each", "\xE5\xBC\xA0\xE4\xBC\x9F", {3, 6}},
      // "முத்து": mu, t with its virama, tu: three clusters of six bytes.
      {"Tamil, a consonant with its vowel sign or virama",
       "\xE0\xAE\xAE\xE0\xAF\x81\xE0\xAE\xA4\xE0\xAF\x8D\xE0\xAE\xA4\xE0\xAF\x81",
       {6, 12, 18}},
      {"a letter and its combining accent", "e\xCC\x81x", {3, 4}},
      {"a family of emoji joined into one",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!",
       {18, 19}},
      {"a line break of CR LF", "a\r\nb", {1, 3, 4}},
      {"an ill-formed byte",
       "a\xFF"
       "b",
       {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grapheme_cluster_ends(c.text), c.ends);
  }
}

}  // namespace
}  // namespace vontrel::shared
