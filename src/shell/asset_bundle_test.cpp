#include "shell/asset_bundle.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/asset_bundle_format.hpp"

namespace vontrel::shell {
namespace {

bundle_format::PackedEntry pack(const std::string& key, const std::string& text) {
  bundle_format::PackedEntry e;
  e.key = key;
  e.original_size = text.size();
  e.brotli.resize(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = e.brotli.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, e.brotli.data()));
  e.brotli.resize(size);
  return e;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(AssetBundle, ReadsWhatThePackerWrote) {
  std::string big(100000, 'x');
  auto bytes =
      bundle_format::write({pack("/index.html", "<!doctype html>"), pack("/_app/env.js", "export const env={}"),
                            pack("/empty.txt", ""), pack("/big.txt", big)});
  auto bundle = AssetBundle::parse(bytes);
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_EQ(bundle->size(), 4u);
  EXPECT_EQ(text_of(*bundle->read("/index.html")), "<!doctype html>");
  EXPECT_EQ(text_of(*bundle->read("/_app/env.js")), "export const env={}");
  EXPECT_EQ(text_of(*bundle->read("/empty.txt")), "");
  EXPECT_EQ(text_of(*bundle->read("/big.txt")), big);
  EXPECT_FALSE(bundle->contains("/INDEX.html"));
  auto missing = bundle->read("/missing.html");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No asset /missing.html");
}

TEST(AssetBundle, DamagedBundlesAreRefused) {
  auto bytes = bundle_format::write({pack("/index.html", "<!doctype html>")});
  std::vector<std::uint8_t> truncated(bytes.begin(), bytes.end() - 3);
  EXPECT_FALSE(AssetBundle::parse(truncated));
  std::vector<std::uint8_t> wrong = bytes;
  wrong[0] = 'X';
  EXPECT_FALSE(AssetBundle::parse(wrong));

  std::vector<std::uint8_t> corrupt = bytes;
  corrupt[corrupt.size() - 2] ^= 0x5a;
  auto bundle = AssetBundle::parse(corrupt);
  ASSERT_TRUE(bundle);
  auto read = bundle->read("/index.html");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "The asset /index.html is damaged");
}

}  // namespace
}  // namespace vontrel::shell
