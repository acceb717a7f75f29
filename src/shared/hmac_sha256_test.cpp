#include <gtest/gtest.h>

#include <string>

#include "shared/hex_digits.hpp"
#include "shared/hmac_sha256.hpp"

namespace vontrel::shared {
namespace {

// The standard's test vectors for HMAC-SHA256: short keys, a key of the
// text "Jefe", keys and data longer than a block (the key hashed first),
// and a result compared in its first 128 bits only.
TEST(HmacSha256, TheStandardsTestVectors) {
  std::string counting_key;
  for (int byte = 0x01; byte <= 0x19; ++byte) counting_key += static_cast<char>(byte);
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    std::string hex;  // a prefix when the vector is cut to 128 bits
  };
  const Case cases[] = {
      {"1", std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", counting_key, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5, cut to 128 bits", std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {"6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex_lower(hmac_sha256(c.key, c.data)).substr(0, c.hex.size()), c.hex) << "test case " << c.name;
  }
}

// An empty key and an empty message are keys and messages like others (the
// value as Python's hmac module gives it).
TEST(HmacSha256, EmptyKeyAndMessage) {
  EXPECT_EQ(hex_lower(hmac_sha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
}  // namespace vontrel::shared
