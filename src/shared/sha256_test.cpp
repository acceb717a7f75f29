#include <gtest/gtest.h>

#include <string>

#include "shared/hex_digits.hpp"
#include "shared/sha256.hpp"

namespace vontrel::shared {
namespace {

// Digests from the standard's own examples, and one of a text longer than a
// block (64 bytes) with bytes above 0x7F.
struct KnownDigest {
  std::string text;
  std::string hex;
};
const KnownDigest known_digests[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
};

TEST(Sha256Test, WholeTextGivesTheKnownDigest) {
  for (const auto& c : known_digests) EXPECT_EQ(sha256_hex(c.text), c.hex) << c.text.size();
}

TEST(Sha256Test, PartsGiveTheDigestOfTheWhole) {
  for (const auto& c : known_digests) {
    for (std::size_t cut : {std::size_t{0}, c.text.size() / 2, c.text.size()}) {
      Sha256 hash;
      hash.add(std::string_view(c.text).substr(0, cut));
      hash.add(std::string_view(c.text).substr(cut));
      EXPECT_EQ(hex_lower(hash.finish()), c.hex) << c.text.size() << " cut at " << cut;
    }
  }
}

TEST(Sha256Test, ReadsAreHashedToTheirEndOrTheirError) {
  const std::string text = known_digests[2].text;
  std::size_t at = 0;
  std::size_t calls = 0;
  // Blocks of 5 bytes: the last read fills a block partly, then the end.
  auto digest = sha256_of_reads(
      [&](std::span<std::uint8_t> block) -> Result<std::size_t> {
        ++calls;
        const std::size_t n = std::min(block.size(), text.size() - at);
        std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), n, block.begin());
        at += n;
        return n;
      },
      5);
  ASSERT_TRUE(digest);
  EXPECT_EQ(hex_lower(*digest), known_digests[2].hex);
  EXPECT_EQ(calls, text.size() / 5 + 2);

  int reads = 0;
  auto failed = sha256_of_reads([&](std::span<std::uint8_t> block) -> Result<std::size_t> {
    if (++reads == 2) return fail("disk gone");
    return block.size();
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk gone");
}

TEST(HexDigitsTest, EachByteIsTwoDigitsHighHalfFirst) {
  struct Case {
    std::uint8_t byte;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {0x00, "00", "00"}, {0x0F, "0f", "0F"}, {0xA5, "a5", "A5"}, {0x5A, "5a", "5A"}, {0xFF, "ff", "FF"}};
  for (const auto& c : cases) {
    std::string lower = "%";
    hex_append(lower, c.byte);
    std::string upper = "%";
    hex_append(upper, c.byte, HexCase::upper);
    EXPECT_EQ(lower, "%" + c.lower) << int(c.byte);
    EXPECT_EQ(upper, "%" + c.upper) << int(c.byte);
  }
  EXPECT_EQ(hex_lower(std::string_view("\x00\x7f\x80\xff", 4)), "007f80ff");
  EXPECT_EQ(hex_lower(std::string_view()), "");
}

TEST(HexDigitsTest, EveryDigitReadsInBothCasesAndNoOtherByteDoes) {
  // The bytes just outside each range of digits, and bytes of UTF-8.
  for (const char outside : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\x80', '\xB0', '\xC1', '\xFF'}) {
    EXPECT_EQ(hex_digit_value(outside), std::nullopt) << int(static_cast<unsigned char>(outside));
  }
  int digits = 0;
  for (int byte = 0; byte < 256; ++byte) digits += hex_digit_value(static_cast<char>(byte)).has_value();
  EXPECT_EQ(digits, 22);
  // Each byte written in either case reads back as itself.
  for (int byte = 0; byte < 256; ++byte) {
    for (const HexCase letters : {HexCase::lower, HexCase::upper}) {
      std::string text;
      hex_append(text, static_cast<std::uint8_t>(byte), letters);
      const auto high = hex_digit_value(text[0]);
      const auto low = hex_digit_value(text[1]);
      ASSERT_TRUE(high && low) << text;
      EXPECT_EQ(*high * 16 + *low, byte) << text;
    }
  }
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
}

TEST(HexDigitsTest, PairsOfDigitsReadAsTheirBytes) {
  EXPECT_EQ(hex_bytes("007f80FFa5"), std::string("\x00\x7f\x80\xff\xa5", 5));
  EXPECT_EQ(hex_bytes(""), "");
  EXPECT_EQ(hex_bytes("7b5c727466"), "{\\rtf");
  EXPECT_EQ(hex_bytes("abc"), std::nullopt);   // half a pair
  EXPECT_EQ(hex_bytes("0g"), std::nullopt);    // not a digit, last
  EXPECT_EQ(hex_bytes("G0"), std::nullopt);    // not a digit, first
  EXPECT_EQ(hex_bytes("12 4"), std::nullopt);  // a blank
}

}  // namespace
}  // namespace vontrel::shared
