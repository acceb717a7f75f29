/*
 * Pins the exact names built from paths and the reading of attribute values out of a tag, both as
 * tables of input and expected result, including the odd results callers have to live with.
 */
#include "pagebake/c_names.hpp"

#include <gtest/gtest.h>

#include "pagebake/html_scan.hpp"

namespace vontrel::pagebake {
namespace {

TEST(CNamesTest, NamesFromPaths) {
  struct Case {
    std::string_view text;
    std::uint32_t number;
    NameCase mode;
    std::string expected;
  };
  // The last text has 36 letters: the 26 of the alphabet and 6 more fill the 32 that are kept.
  const Case cases[] = {
      {"index.htm", 3, NameCase::upper, "INDEX_HTM3"},
      {"First-Name", 0, NameCase::lower, "first_name"},
      {"img/Logo9.gif", 0, NameCase::lower, "img_logo9_gif"},
      {std::string_view("abcdefghijklmnopqrstuvwxyzabcdefghij"), 0, NameCase::upper,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c_name_make(c.text, c.number, c.mode), c.expected) << c.text;
  EXPECT_EQ(array_name_make("img/logo.gif", 1), "img_logo_gif1");
  // Unlike the other maker, this one leaves the case of "My_File" alone.
  EXPECT_EQ(array_name_make("dir\\My_File.htm", 12), "dir_My_File_htm12");
}

TEST(CNamesTest, AttributeReading) {
  struct Case {
    std::string_view name;
    std::string_view tag;
    std::optional<std::string> expected;
  };
  const std::string long_value(255, 'v');
  // Kept in a named variable because the table holds only a view of it. A value of 255 characters
  // is expected to read as absent, not cut short.
  const std::string long_tag = "<input value=" + long_value + ">";
  const Case cases[] = {
      {"name", "<input name=user type=text>", "user"},
      {"name", "<input username=bob>", "bob"},  // found inside a longer word
      {"type", "<input type=\"text\" name=a>", "text"},
      {"value", "<input value='x y'>", "x"},
      {"name", "<form name=login>", "login"},    // unquoted value ends with the tag
      {"name", "<input Name=a>", std::nullopt},  // the first letter must match exactly
      {"name", "<input name =a>", std::nullopt},
      {"name", "<input type=a> name=b", std::nullopt},
      {"value", long_tag, std::nullopt},
      {"name", "<input name=abc", "abc"},  // stops at the end of the block
  };
  // Printing the tag tells which row failed. In the single-quoted row the value ends at the space,
  // giving "x".
  for (const Case& c : cases) EXPECT_EQ(tag_attribute_get(c.name, c.tag), c.expected) << c.tag;
}

}  // namespace
}  // namespace vontrel::pagebake
