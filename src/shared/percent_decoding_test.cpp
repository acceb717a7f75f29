#include "shared/percent_decoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vontrel::shared {
namespace {

constexpr PercentDecoding kept{};
constexpr PercentDecoding form{.plus_is_blank = true};
constexpr PercentDecoding strict{.stray_percent_refused = true};
constexpr PercentDecoding path{.stray_percent_refused = true, .nul_refused = true};

// Each choice on the texts that tell the choices apart: "+", a "%" short of
// two hex digits (at the end too), a NUL escape, and escapes of either case
// next to plain bytes.
TEST(PercentDecoding, EachChoiceOnTheTextsThatTellThemApart) {
  const std::optional<std::string> none;
  struct Case {
    std::string text;
    std::optional<std::string> kept, form, strict, path;
  };
  const Case cases[] = {
      {"", "", "", "", ""},
      {"a%20b%2fc%2F", "a b/c/", "a b/c/", "a b/c/", "a b/c/"},
      {"%41%4a", "AJ", "AJ", "AJ", "AJ"},
      {"a+b", "a+b", "a b", "a+b", "a+b"},
      {"%2B+", "++", "+ ", "++", "++"},
      {"%zz", "%zz", "%zz", none, none},
      {"%4", "%4", "%4", none, none},
      {"a%", "a%", "a%", none, none},
      {"%%41", "%A", "%A", none, none},
      {"%4%41", "%4A", "%4A", none, none},
      {"a%00b", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3), none},
      {"%C3%A9%FF", "\xC3\xA9\xFF", "\xC3\xA9\xFF", "\xC3\xA9\xFF", "\xC3\xA9\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode(c.text, kept), c.kept) << c.text;
    EXPECT_EQ(percent_decode(c.text, form), c.form) << c.text;
    EXPECT_EQ(percent_decode(c.text, strict), c.strict) << c.text;
    EXPECT_EQ(percent_decode(c.text, path), c.path) << c.text;
  }
}

}  // namespace
}  // namespace vontrel::shared
