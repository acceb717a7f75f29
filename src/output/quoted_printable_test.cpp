// The text part's encoding: what goes as it is, what is escaped, and where
// lines are broken, at the 76-column limit and one past it.
#include "output/quoted_printable.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vontrel::output {
namespace {

TEST(QuotedPrintable, EncodesAndBreaksLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string encoded;
  };
  // The longest run before a soft break, whose "=" takes column 76.
  const std::string a75(75, 'a');
  // In the case of 77 letters the 76th is not the last, so it may not take column 76 and moves on
  // with the 77th. An escape moves as a whole: after 75 letters it would end in column 78, while
  // after 73 it ends exactly in 76.
  const Case cases[] = {
      {"ASCII as it is", "Hello, world.\r\nBye", "Hello, world.\r\nBye"},
      {"equals sign and UTF-8 escaped", "a=b \xE8\xB0\xA2", "a=3Db =E8=B0=A2"},
      {"space and tab at a line's end escaped", "a \r\nb\t", "a=20\r\nb=09"},
      {"lone CR and LF escaped", "a\rb\nc", "a=0Db=0Ac"},
      {"76 characters stay one line", std::string(76, 'a'), std::string(76, 'a')},
      {"77 characters break once", std::string(77, 'a'), a75 + "=\r\naa"},
      {"an escape is not split", a75 + "\xE8", a75 + "=\r\n=E8"},
      {"an escape that ends the line fits in 76", std::string(73, 'a') + "\xE8", std::string(73, 'a') + "=E8"},
      {"empty lines kept", "\r\n\r\n", "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string encoded = quoted_printable(c.text);
    EXPECT_EQ(encoded, c.encoded);
    // Counts columns without CR and LF, so the limit is checked apart from the expected text.
    std::size_t line = 0;
    for (char ch : encoded) {
      line = ch == '\n' ? 0 : line + (ch == '\r' ? 0 : 1);
      EXPECT_LE(line, 76u);
    }
  }
}

TEST(QuotedPrintable, SevenBitText) {
  struct Case {
    const char* name;
    std::string text;
    bool seven_bit;
  };
  // The limit of 998 excludes the line break. The NUL case gives its length, as the literal would
  // otherwise end at the NUL.
  const Case cases[] = {
      {"ASCII lines", "Hello\r\nworld", true},
      {"a line of 998 bytes", std::string(998, 'a') + "\r\nb", true},
      {"a line of 999 bytes", std::string(999, 'a'), false},
      {"UTF-8", "Terima kasih \xE8\xB0\xA2", false},
      {"NUL", std::string("a\0b", 3), false},
      {"lone LF", "a\nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_seven_bit_text(c.text), c.seven_bit);
  }
}

}  // namespace
}  // namespace vontrel::output
