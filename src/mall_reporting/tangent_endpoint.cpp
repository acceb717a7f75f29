/*
 * Picks a mall's base address and path prefix and joins them into the token and sales URLs; the
 * table holds pointers to members of TangentBaseUrls, so it stays constant while the addresses
 * come with each call.
 */
#include "mall_reporting/tangent_endpoint.hpp"

#include <fmt/format.h>

#include "shared/ascii.hpp"

namespace vontrel::mall_reporting {
namespace {

struct MallBase {
  std::string_view mall;
  std::string TangentBaseUrls::*base;
};

constexpr MallBase tangent_mall_table[] = {
    {"Pavilion", &TangentBaseUrls::pavilion},
    {"Sutera Mall", &TangentBaseUrls::sutera_mall},
    {"IOI City Mall", &TangentBaseUrls::ioi_malls},
    {"IOI Mall Puchong", &TangentBaseUrls::ioi_malls},
    {"Sunway Putra Mall", &TangentBaseUrls::sunway_malls},
    {"Sunway Square Mall", &TangentBaseUrls::sunway_malls},
    {"Sunway Wangsa Mall", &TangentBaseUrls::sunway_malls},
    {"Sunway Pyramid Mall", &TangentBaseUrls::sunway_malls},
    {"Sunway Velocity Mall", &TangentBaseUrls::sunway_malls},
};

}  // namespace

std::optional<std::string> tangent_mall_base_url(std::string_view mall, const TangentBaseUrls& bases) {
  for (const MallBase& entry : tangent_mall_table) {
    if (entry.mall == mall) return bases.*entry.base;
  }
  return std::nullopt;
}

std::string TangentEndpoint::token_url() const { return fmt::format("{}{}/token", base, prefix); }

std::string TangentEndpoint::sales_hourly_url() const { return fmt::format("{}{}/SalesHourly", base, prefix); }

TangentEndpoint tangent_endpoint(std::string_view mall, bool test_mode, const TangentBaseUrls& bases) {
  // Has to come before the test mode check, which would otherwise send this mall to staging.
  if (shared::eq_ignore_ascii_case(mall, "Ombak KLCC mall")) return {bases.ombak_klcc, tangent_live_prefix};
  if (test_mode) return {bases.staging, tangent_staging_test_prefix};
  auto own = tangent_mall_base_url(mall, bases);
  // Staging replaces only a name that is not in the table. A listed mall whose address is empty
  // keeps the empty base, which the caller has to check.
  return {own ? std::move(*own) : bases.staging, tangent_live_prefix};
}

}  // namespace vontrel::mall_reporting
