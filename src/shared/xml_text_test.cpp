/*
 * Runs each sample text through four escape settings and compares the results with one expected
 * column per setting. Between them the settings keep or escape the double quote and use all three
 * drop modes, so a row shows where they part. A second test covers removal alone, where markup has
 * to stay unescaped.
 */
#include "shared/xml_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vontrel::shared {
namespace {

// Each output's choice on the characters that tell the choices apart: the
// markup characters, the quotes, the white-space controls XML keeps, other
// C0 controls, U+FFFE and U+FFFF (whole and cut short), their neighbours,
// and text that is already an entity.
TEST(XmlText, EachOutputsChoiceOnTheCharactersThatTellThemApart) {
  const XmlTextEscape page_text{};
  const XmlTextEscape page_attribute{.quote = true};
  const XmlTextEscape sheet_cell{.dropped = XmlDropped::c0_controls};
  const XmlTextEscape ubl{.quote = true, .dropped = XmlDropped::forbidden};
  struct Case {
    std::string text;
    std::string page_text, page_attribute, sheet_cell, ubl;
  };
  // The row with a NUL passes its length, 3, because a string made from the bare literal would end
  // at the NUL.
  const Case cases[] = {
      {"", "", "", "", ""},
      {"a&b<c>", "a&amp;b&lt;c&gt;", "a&amp;b&lt;c&gt;", "a&amp;b&lt;c&gt;", "a&amp;b&lt;c&gt;"},
      {"\"d\" 'e'", "\"d\" 'e'", "&quot;d&quot; 'e'", "\"d\" 'e'", "&quot;d&quot; 'e'"},
      {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},
      {"a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"A\x01&\x0C<\x1F", "A\x01&amp;\x0C&lt;\x1F", "A\x01&amp;\x0C&lt;\x1F", "A&amp;&lt;", "A&amp;&lt;"},
      {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3), "ab", "ab"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "x\xEF\xBF\xBEy\xEF\xBF\xBFz",
       "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
      {"x\xEF\xBF\xBD\xEF\xBF\xBC", "x\xEF\xBF\xBD\xEF\xBF\xBC", "x\xEF\xBF\xBD\xEF\xBF\xBC",
       "x\xEF\xBF\xBD\xEF\xBF\xBC", "x\xEF\xBF\xBD\xEF\xBF\xBC"},
      {"x\xEF\xBF", "x\xEF\xBF", "x\xEF\xBF", "x\xEF\xBF", "x\xEF\xBF"},
      {" \x7F Kedai \xC3\x89m", " \x7F Kedai \xC3\x89m", " \x7F Kedai \xC3\x89m", " \x7F Kedai \xC3\x89m",
       " \x7F Kedai \xC3\x89m"},
  };
  for (const Case& c : cases) {
    // The printable form, so that control characters and stray bytes can be read in a failure
    // message.
    const std::string shown = ::testing::PrintToString(c.text);
    EXPECT_EQ(xml_text(c.text, page_text), c.page_text) << shown;
    EXPECT_EQ(xml_text(c.text, page_attribute), c.page_attribute) << shown;
    EXPECT_EQ(xml_text(c.text, sheet_cell), c.sheet_cell) << shown;
    EXPECT_EQ(xml_text(c.text, ubl), c.ubl) << shown;
    // Appending must keep what the buffer already holds: this "<" stays raw while the text after
    // it is escaped.
    std::string appended = "<";
    append_xml_text(appended, c.text, ubl);
    EXPECT_EQ(appended, "<" + c.ubl) << shown;
  }
}

TEST(XmlText, DroppedRemovedLeavesMarkupAsItIs) {
  EXPECT_EQ(xml_dropped_removed("A\x01&<B>\xEF\xBF\xBF", XmlDropped::forbidden), "A&<B>");
  // The same input with the narrower mode: U+0001 still goes, but the three bytes of U+FFFF stay.
  EXPECT_EQ(xml_dropped_removed("A\x01&<B>\xEF\xBF\xBF", XmlDropped::c0_controls), "A&<B>\xEF\xBF\xBF");
  // With nothing to drop, even the control character comes through.
  EXPECT_EQ(xml_dropped_removed("A\x01\t", XmlDropped::none), "A\x01\t");
}

}  // namespace
}  // namespace vontrel::shared
