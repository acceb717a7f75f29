/*
 * Checks which service a mall and mode lead to, using a different made-up base for each service so
 * that the token URL alone shows the base and prefix chosen.
 */
#include "mall_reporting/tangent_endpoint.hpp"

#include <gtest/gtest.h>

namespace vontrel::mall_reporting {
namespace {

// Filled by position, so the order must follow the members of TangentBaseUrls. Staging has a path
// of its own, which shows that the prefix is added after it.
const TangentBaseUrls bases{"https://ombak",  "https://staging/posmy", "https://pavilion",
                            "https://sutera", "https://ioi",           "https://sunway"};

TEST(TangentEndpoint, MallAndModeChooseTheService) {
  struct Case {
    const char* mall;
    bool test_mode;
    const char* token_url;
  };
  // Staging occurs with both prefixes: "/v1/api" for "Pavilion" in test mode, "/pos/v1/api" for
  // "pavilion" live, where the letter case misses the table.
  const Case cases[] = {
      {"Ombak KLCC mall", false, "https://ombak/pos/v1/api/token"},
      {"OMBAK KLCC MALL", true, "https://ombak/pos/v1/api/token"},
      {"Pavilion", true, "https://staging/posmy/v1/api/token"},
      {"Pavilion", false, "https://pavilion/pos/v1/api/token"},
      {"pavilion", false, "https://staging/posmy/pos/v1/api/token"},
      {"Pavilion KL", false, "https://staging/posmy/pos/v1/api/token"},
      {"Sutera Mall", false, "https://sutera/pos/v1/api/token"},
      {"IOI City Mall", false, "https://ioi/pos/v1/api/token"},
      {"IOI Mall Puchong", false, "https://ioi/pos/v1/api/token"},
      {"Sunway Putra Mall", false, "https://sunway/pos/v1/api/token"},
      {"Sunway Square Mall", false, "https://sunway/pos/v1/api/token"},
      {"Sunway Wangsa Mall", false, "https://sunway/pos/v1/api/token"},
      {"Sunway Pyramid Mall", false, "https://sunway/pos/v1/api/token"},
      {"Sunway Velocity Mall", false, "https://sunway/pos/v1/api/token"},
      {"Sunway Velocity Mall", true, "https://staging/posmy/v1/api/token"},
      {"Mid Valley", false, "https://staging/posmy/pos/v1/api/token"},
  };
  for (const Case& c : cases) {
    const TangentEndpoint endpoint = tangent_endpoint(c.mall, c.test_mode, bases);
    EXPECT_EQ(endpoint.token_url(), c.token_url) << c.mall << (c.test_mode ? " test" : " live");
  }
  EXPECT_EQ(tangent_endpoint("Pavilion", false, bases).sales_hourly_url(), "https://pavilion/pos/v1/api/SalesHourly");
  // tangent_endpoint handles this mall before it looks in the table, so the lookup alone finds
  // nothing.
  EXPECT_EQ(tangent_mall_base_url("Ombak KLCC mall", bases), std::nullopt);
}

}  // namespace
}  // namespace vontrel::mall_reporting
