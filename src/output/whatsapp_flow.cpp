#include "output/whatsapp_flow.hpp"

#include <fmt/format.h>

#include "http_api/url_parts.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::output {

namespace {

bool whatsapp_is_web_url(const Json& url) {
  if (!url.is_string()) return false;
  auto parts = http_api::url_parts(url.get<std::string>());
  return parts && parts->scheme == "https" && parts->host == whatsapp_web_host;
}

}  // namespace

Result<std::string> whatsapp_find_tab(const Json& targets) {
  const std::string missing = fmt::format("Open and sign in to {} in Chrome first.", whatsapp_web_address);
  const Json* infos = targets.is_object() && targets.contains("targetInfos") ? &targets["targetInfos"] : nullptr;
  if (!infos || !infos->is_array()) return fail(missing);
  for (const Json& info : *infos) {
    if (!info.is_object()) continue;
    const auto type = info.find("type");
    if (type == info.end() || *type != "page") continue;
    const auto url = info.find("url");
    if (url == info.end() || !whatsapp_is_web_url(*url)) continue;
    const auto id = info.find("targetId");
    if (id == info.end() || !id->is_string()) return fail(missing);
    return id->get<std::string>();
  }
  return fail(missing);
}

Task<Result<Json>> whatsapp_send_flow(DevtoolsConnection& connection, const WhatsappSendRequest&,
                                      const std::string&, bool&) {
  auto targets = co_await devtools_call(connection, "Target.getTargets", Json::object());
  if (!targets) co_return std::unexpected(targets.error());
  auto tab = whatsapp_find_tab(*targets);
  if (!tab) co_return std::unexpected(tab.error());
  co_return fail("Sending through WhatsApp Web is not available in this build.");
}

}  // namespace vontrel::output
