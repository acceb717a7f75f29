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

}  // namespace
}  // namespace vontrel::shared
