#pragma once
// The steps of a WhatsApp send inside the browser, on the command's
// DevTools connection.
#include <string>
#include <string_view>

#include "output/devtools.hpp"
#include "output/whatsapp_preparation.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::output {

// The one WhatsApp Web origin the flow and the page function accept.
inline constexpr std::string_view whatsapp_web_host = "web.whatsapp.com";
inline constexpr std::string_view whatsapp_web_address = "https://web.whatsapp.com/";

// The first page target of "Target.getTargets" that is WhatsApp Web over
// HTTPS (any port, path or query): its target id, or the text that asks the
// user to open it.
Result<std::string> whatsapp_find_tab(const Json& targets);

// The send flow as far as this build goes: finding the WhatsApp tab.
Task<Result<Json>> whatsapp_send_flow(DevtoolsConnection& connection, const WhatsappSendRequest& request,
                                      const std::string& pdf_path, bool& send_attempted);

}  // namespace vontrel::output
