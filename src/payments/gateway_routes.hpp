#pragma once
// The local HTTP API routes of the payment gateways: POST /bm-proxy,
// /ntt-proxy, /h2h-duitnow, /h2h-generate-key, /h2h-convert-private-key and
// /h2h-import-pem. The proxies send to the address the request names (the
// front end keeps the terminal's and the gateway's addresses in its own
// settings); the API's token gate guards them.
#include "http_api/router.hpp"
#include "payments/gateway_settings.hpp"
#include "payments/gateway_state.hpp"
#include "shared/error.hpp"

namespace vontrel::payments {

// Which build the program is: the H2H key tools run only in a development
// build; a release build refuses them. A build-time switch, never a setting.
enum class H2hToolsMode { release, development };

#ifdef VONTREL_H2H_DEVELOPMENT_TOOLS
inline constexpr H2hToolsMode program_h2h_tools_mode = H2hToolsMode::development;
#else
inline constexpr H2hToolsMode program_h2h_tools_mode = H2hToolsMode::release;
#endif

// `state` must outlive the router; `settings` is asked on every gateway
// request.
Result<void> add_routes(http_api::Router& router, GatewayState& state, GatewaySettingsSource settings,
                        H2hToolsMode mode = program_h2h_tools_mode);

}  // namespace vontrel::payments
