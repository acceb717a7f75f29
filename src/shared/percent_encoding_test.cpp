#include "shared/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vontrel::shared {
namespace {

// Each set on the bytes where the two differ ("~", "*", the blank), on bytes
// both keep, and on bytes both encode: the delimiters a text must not bring
// into a URL, "%" and "+" themselves, a control byte and a byte above 0x7F.
TEST(PercentEncoding, EachSetOnTheBytesThatTellThemApart) {
  struct Case {
    std::string text;
    const char* unreserved;
    const char* form;
  };
  const Case cases[] = {
      {"~", "~", "%7E"},
      {"*", "%2A", "*"},
      {" ", "%20", "+"},
      {"AZaz09-._", "AZaz09-._", "AZaz09-._"},
      {"/?#&=", "%2F%3F%23%26%3D", "%2F%3F%23%26%3D"},
      {"%+", "%25%2B", "%25%2B"},
      {std::string("\0\n", 2), "%00%0A", "%00%0A"},
      {"\x7F\xC3\xA9", "%7F%C3%A9", "%7F%C3%A9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_encode(c.text, PercentKept::unreserved), c.unreserved) << c.text;
    EXPECT_EQ(percent_encode(c.text, PercentKept::form), c.form) << c.text;
  }
}

}  // namespace
}  // namespace vontrel::shared
