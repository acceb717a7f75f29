#include "shared/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vontrel::shared {
namespace {

TEST(Base64, Encoding) {
  EXPECT_EQ(base64_encode(std::string("\x00\xFF\x10", 3)), "AP8Q");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode(""), "");
}

TEST(Base64, StrictDecoding) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"YQ==", std::string("a")},
      {"YWI=", std::string("ab")},
      {"Zm9v", std::string("foo")},
      {"+/8=", std::string("\xfb\xff")},
      {"YWI", std::nullopt},  // padding required
      {"YW=I", std::nullopt},
      {"Z===", std::nullopt},
      {"YR==", std::nullopt},  // trailing bits must be zero
      {"YWJ=", std::nullopt},
      {"Y WI=", std::nullopt},  // no white space
      {"YWI=\n", std::nullopt},
      {"YWI=YWI=", std::nullopt},  // padding only at the end
      {"Y*I=", std::nullopt},
      {"Zm-_", std::nullopt},  // not the URL-safe alphabet
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(base64_decode(text), bytes) << '"' << text << '"';
}

TEST(Base64, RefusalTexts) {
  struct Case {
    const char* text;
    const char* refusal;
  };
  const Case cases[] = {
      {"Y*I=", "Invalid symbol 42, offset 1."},
      {"YWI=\n", "Invalid symbol 61, offset 3."},  // "=" that does not close the text
      {" YWI=", "Invalid symbol 32, offset 0."},
      {"YW=I", "Invalid symbol 61, offset 2."},  // padding before the end
      {"YWI=YWI=", "Invalid symbol 61, offset 3."},
      {"Zm9vZm-_", "Invalid symbol 45, offset 6."},
      {"Zm9v\xc3\xa9", "Invalid symbol 195, offset 4."},
      {"YWI", "Invalid input length: 3"},
      {"YQ=", "Invalid input length: 3"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z===", "Invalid padding"},
      {"====", "Invalid padding"},
      {"YQ=A", "Invalid symbol 61, offset 2."},
      {"YWJj====", "Invalid padding"},
      {"YR==", "Invalid last symbol 82, offset 1."},
      {"Zm9vYWJ=", "Invalid last symbol 74, offset 6."},
  };
  for (const Case& c : cases) {
    auto decoded = base64_decode_checked(c.text);
    ASSERT_FALSE(decoded) << '"' << c.text << '"';
    EXPECT_EQ(decoded.error().message, c.refusal) << '"' << c.text << '"';
  }
  auto empty = base64_decode_checked("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST(Base64, RoundTripOfEveryTailLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    auto decoded = base64_decode_checked(base64_encode(bytes));
    ASSERT_TRUE(decoded) << i;
    EXPECT_EQ(*decoded, bytes);
    bytes += static_cast<char>((i * 151) & 0xFF);
  }
}

}  // namespace
}  // namespace vontrel::shared
