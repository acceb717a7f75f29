#include "payments/gateway_routes.hpp"

#include <utility>

#include "http_api/extract.hpp"
#include "payments/bank_gateway_proxy.hpp"
#include "payments/gateway_reply.hpp"
#include "payments/h2h_duitnow.hpp"
#include "payments/h2h_key_tools.hpp"
#include "payments/terminal_xml_proxy.hpp"

namespace vontrel::payments {
namespace {

using http_api::Request;
using http_api::Response;

// The handler of a route whose body is the record R.
template <class R, class F>
http_api::Handler gateway_record_route(F answer) {
  return [answer = std::move(answer)](const Request& request) -> Response {
    auto body = http_api::json_body<R>(request);
    if (!body) return std::move(body.error());
    return answer(*body);
  };
}

}  // namespace

Result<void> add_routes(http_api::Router& router, GatewayState& state, GatewaySettingsSource settings,
                        H2hToolsMode mode) {
  const bool development = mode == H2hToolsMode::development;
  GatewayState* shared_state = &state;

  if (auto added = router.add(
          "POST", "/bm-proxy",
          gateway_record_route<records::BmProxyRequest>([shared_state, settings](const records::BmProxyRequest& body) {
            auto values = settings();
            if (!values) return gateway_error_reply(500, values.error().message);
            return bm_proxy_answer(body, *values, *shared_state);
          }));
      !added)
    return added;
  if (auto added = router.add("POST", "/ntt-proxy",
                              gateway_record_route<records::NttProxyRequest>(
                                  [](const records::NttProxyRequest& body) { return ntt_proxy_answer(body); }));
      !added)
    return added;
  if (auto added = router.add("POST", "/h2h-duitnow",
                              gateway_record_route<records::H2hDuitNowRequest>(
                                  [shared_state, settings](const records::H2hDuitNowRequest& body) {
                                    auto values = settings();
                                    if (!values) return gateway_error_reply(500, values.error().message);
                                    return h2h_duitnow_call(body, *values, *shared_state);
                                  }));
      !added)
    return added;

  if (auto added = router.add("POST", "/h2h-generate-key",
                              gateway_record_route<records::H2hGenerateKeyRequest>(
                                  [shared_state, development](const records::H2hGenerateKeyRequest& body) {
                                    if (!development)
                                      return gateway_error_reply(
                                          403, "H2H RSA key generation is available in development mode only.");
                                    return h2h_generate_key(body, shared_state->dialogs());
                                  }));
      !added)
    return added;
  // The conversion has no behaviour of its own beyond its record: the
  // development build answers it as the release build does.
  if (auto added = router.add(
          "POST", "/h2h-convert-private-key",
          gateway_record_route<records::H2hConvertKeyRequest>([](const records::H2hConvertKeyRequest&) {
            return gateway_error_reply(403, "H2H private-key conversion is available in development mode only.");
          }));
      !added)
    return added;
  http_api::RouteOptions no_body;
  no_body.body = http_api::BodyMode::ignore;
  return router.add(
      "POST", "/h2h-import-pem",
      [shared_state, development](const Request&) {
        if (!development)
          return gateway_error_reply(403, "H2H private-key import is available in development mode only.");
        return h2h_import_pem(shared_state->dialogs());
      },
      no_body);
}

}  // namespace vontrel::payments
