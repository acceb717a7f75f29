#pragma once
// The steps of a WhatsApp send inside the browser, on the command's
// DevTools connection: find and attach to the WhatsApp tab, refuse an
// unsent draft, open and verify the recipient's conversation, attach the
// PDF through the intercepted file chooser, type the caption, click Send
// and wait for the sent or delivered mark.
#include <string>
#include <string_view>

#include "output/devtools.hpp"
#include "output/whatsapp_page.hpp"
#include "output/whatsapp_preparation.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::output {

// The one WhatsApp Web origin the flow and the page function accept.
inline constexpr std::string_view whatsapp_web_host = "web.whatsapp.com";
inline constexpr std::string_view whatsapp_web_address = "https://web.whatsapp.com/";
inline constexpr std::string_view whatsapp_world_name = "Vontrel WhatsApp sender";

// The first page target of "Target.getTargets" that is WhatsApp Web over
// HTTPS (any port, path or query): its target id, or the text that asks the
// user to open it.
Result<std::string> whatsapp_find_tab(const Json& targets);

// The whole flow: {"success": true, "status": "sent" | "delivered"} or the
// failure text. `send_attempted` turns true just before the click on Send
// and stays false for every failure before it.
Task<Result<Json>> whatsapp_send_flow(DevtoolsConnection& connection, const WhatsappSendRequest& request,
                                      const std::string& pdf_path, bool& send_attempted, WhatsappWaitClock clock = {});

}  // namespace vontrel::output
