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
      {"", std::string()},       {"YQ==", std::string("a")}, {"YWI=", std::string("ab")},
      {"Zm9v", std::string("foo")}, {"+/8=", std::string("\xfb\xff")},
      {"YWI", std::nullopt},     // padding required
      {"YW=I", std::nullopt},    {"Z===", std::nullopt},
      {"YR==", std::nullopt},    // trailing bits must be zero
      {"YWJ=", std::nullopt},
      {"Y WI=", std::nullopt},   // no white space
      {"YWI=\n", std::nullopt},
      {"YWI=YWI=", std::nullopt},  // padding only at the end
      {"Y*I=", std::nullopt},    {"Zm-_", std::nullopt},  // not the URL-safe alphabet
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(base64_decode(text), bytes) << '"' << text << '"';
}

}  // namespace
}  // namespace vontrel::shared
