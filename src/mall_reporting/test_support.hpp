#pragma once
// Tenant submissions pointed at the fake mall services, with the clock
// fixed at 2024-05-01 17:30 UTC (01:30 on 2 May in Malaysia).
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "fake_mall_services.hpp"
#include "http_api/http_types.hpp"
#include "mall_reporting/tenant_sales_submit.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::mall_reporting::test {

inline constexpr const char* tenant_user = "tenant-user";
inline constexpr const char* tenant_password = "pw-Tangent!9 x";

inline std::chrono::system_clock::time_point fixed_moment() {
  using namespace std::chrono;
  return sys_days{year{2024} / May / 1} + 17h + 30min;
}

inline MallServiceSettings settings_for(const testing::FakeMallServices& fake) {
  MallServiceSettings settings;
  settings.tangent = {fake.base_url(testing::tangent_ombak_klcc_host), fake.base_url(testing::tangent_staging_host),
                      fake.base_url(testing::tangent_pavilion_host),   fake.base_url(testing::tangent_sutera_host),
                      fake.base_url(testing::tangent_ioi_host),        fake.base_url(testing::tangent_sunway_host)};
  settings.one_utama = fake.base_url(testing::one_utama_host);
  settings.ca_file = fake.ca_file();
  settings.timeout = std::chrono::seconds(20);
  return settings;
}

inline TenantSubmitServices services_with(MallServiceSettings settings) {
  return {[settings]() -> Result<MallServiceSettings> { return settings; }, platform::fixed_wall_clock(fixed_moment())};
}

// The reply's status and its object as compact JSON, whole or, when
// `expected` ends in "*", its start.
inline void expect_reply(const TenantSubmitReply& reply, std::uint16_t status, const std::string& expected,
                         const char* name) {
  EXPECT_EQ(reply.status, status) << name;
  // Written as the route writes it, with the answer it passes on.
  const std::string text = http_api::json_response(reply.status, reply.body, reply.passed_on).body;
  if (expected.ends_with('*')) {
    EXPECT_TRUE(text.starts_with(expected.substr(0, expected.size() - 1))) << name << ": " << text;
  } else {
    EXPECT_EQ(text, expected) << name;
  }
}

}  // namespace vontrel::mall_reporting::test
