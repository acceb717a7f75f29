#pragma once
// Which Tangent 360 service a mall's hourly sales go to.
#include <optional>
#include <string>
#include <string_view>

#include "mall_reporting/mall_service_settings.hpp"

namespace vontrel::mall_reporting {

inline constexpr const char* tangent_live_prefix = "/pos/v1/api";
inline constexpr const char* tangent_staging_test_prefix = "/v1/api";

// The mall's own service for the malls that have one: the name must match
// byte for byte ("Pavilion", not "pavilion" or "Pavilion KL").
std::optional<std::string> tangent_mall_base_url(std::string_view mall, const TangentBaseUrls& bases);

struct TangentEndpoint {
  std::string base;
  std::string prefix;

  std::string token_url() const;
  std::string sales_hourly_url() const;
};

// Ombak KLCC mall (any letter case) always goes live to its own service;
// otherwise test mode goes to staging, and live mode to the mall's own
// service, else to staging under the live prefix.
TangentEndpoint tangent_endpoint(std::string_view mall, bool test_mode, const TangentBaseUrls& bases);

}  // namespace vontrel::mall_reporting
