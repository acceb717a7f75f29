/*
 * Passes an XML command on to a payment terminal by HTTP POST and returns its answer as JSON. The
 * typed address is first split into host and port, then the call is built from them. The
 * terminal's own status travels inside a 200 reply, so its 404 still arrives as 200 with status
 * 404; a failed exchange becomes a 500.
 */
#include "payments/terminal_xml_proxy.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "http_api/http_client.hpp"
#include "payments/gateway_reply.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::payments {
namespace {

// Every occurrence removed in one left-to-right pass: the joined remainder
// is not searched again.
void terminal_erase_all(std::string& text, std::string_view part) {
  std::string kept;
  std::size_t from = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, from)) {
    kept.append(text, from, at - from);
    from = at + part.size();
  }
  kept.append(text, from);
  text = std::move(kept);
}

}  // namespace

TerminalAddress terminal_address_parse(std::string_view ip) {
  std::string address(shared::trim(ip));
  // The schemes must go before the search for a colon, which would otherwise find theirs.
  terminal_erase_all(address, "http://");
  terminal_erase_all(address, "https://");
  // "host:9000" gives host and 9000. In "host:abc" the end is no u16, so the whole text stays the
  // host, with the default port.
  const std::size_t colon = address.rfind(':');
  if (colon != std::string::npos) {
    if (auto port = shared::parse_u16_text(std::string_view(address).substr(colon + 1)))
      return {address.substr(0, colon), *port};
  }
  return {address, terminal_default_port};
}

http_api::Response ntt_proxy_answer(const records::NttProxyRequest& request) {
  const TerminalAddress address = terminal_address_parse(request.ip);
  http_api::ClientRequest call;
  call.method = "POST";
  call.url = fmt::format("http://{}:{}/", address.host, address.port);
  call.headers.add("Content-Type", "text/xml; charset=utf-8");
  call.body = request.command;
  call.timeout = gateway_timeout(request.timeout, terminal_default_timeout_ms);
  auto reply = http_api::http_send_collect_status(
      call, gateway_answer_limit);  // a lost body still counts as the answer, empty
  if (!reply) return gateway_error_reply(500, reply.error().text);
  Json answer = Json::object();
  answer["status"] = reply->status;
  answer["body"] = reply->text;
  return http_api::json_response(200, answer);
}

}  // namespace vontrel::payments
