// The entries of the e-mail and WhatsApp commands. E-mail runs on the
// blocking pool: it waits on the network. The WhatsApp send runs as a task
// of the sender's runtime, with only its preparation on the blocking pool.
#include <memory>

#include "commands/arg_types.hpp"
#include "commands/call.hpp"
#include "output/command_bindings.hpp"
#include "output/email.hpp"
#include "output/messaging_state.hpp"
#include "output/whatsapp_flow.hpp"
#include "platform/core/paths.hpp"
#include "records/record_io.hpp"

namespace vontrel::output {

namespace {

using commands::CommandCall;

// Request and settings are both read here, before the job is handed over. The job then owns them
// by move and needs nothing from the call while it waits on the network. A request that cannot be
// read is rejected with the reader's message, and no job starts.
void send_smtp_email_entry(CommandCall call) {
  auto request = call.required("email", records::read_from_value<records::EmailRequest>);
  if (!request) return call.reject(request.error().message);
  SmtpOptions options;
  options.ca_file = call.state<MessagingState>().settings().smtp_ca_file;
  std::move(call).run_outside(
      shared::PeerFamily::mail,
      [request = std::move(*request), options = std::move(options)]() mutable -> Result<Json> {
        // The job is mutable so that it can move the request out of its own capture, which makes
        // it good for one run.
        return send_smtp_email_blocking(std::move(request), options);
      },
      "SMTP task failed: {}");
}

#ifdef VONTREL_DEVELOPMENT_BUILD
constexpr bool development_build = true;
#else
constexpr bool development_build = false;
#endif

// The lock file's folder and the browser's user data folder: the setting,
// else the Debian browser's profile folder.
WhatsappPlaces whatsapp_places(const MessagingSettings& settings) {
  // Both places are optional: without a runtime folder, or with neither a setting nor a config
  // folder, the field keeps its default value.
  WhatsappPlaces places;
  if (auto runtime = platform::runtime_dir()) places.lock_folder = std::move(*runtime);
  if (!settings.chrome_user_data_dir.empty()) {
    places.chrome_user_data_dir = settings.chrome_user_data_dir;
  } else if (auto config = platform::user_config_dir()) {
    places.chrome_user_data_dir = *config / "chromium";
  }
  return places;
}

// Everything that is needed from the call is gathered first, because the call itself then moves
// into the reply callback.
void whatsapp_remote_chrome_send_entry(CommandCall call) {
  WhatsappCommandInput input;
  // Each key is paired with the field it fills. All five are required, and the first one that
  // fails rejects the call and ends the entry. The pairs point into `input`, so it must stay in
  // place until the loop is done.
  for (auto [key, field] : {std::pair{"phone", &input.request.phone}, std::pair{"caption", &input.request.caption},
                            std::pair{"filename", &input.request.filename}, std::pair{"pdfBase64", &input.pdf_base64},
                            std::pair{"companyName", &input.company_name}}) {
    auto value = call.required(key, commands::text_arg);
    if (!value) return call.reject(value.error().message);
    *field = std::move(*value);
  }
  auto& messaging = call.state<MessagingState>();
  WhatsappCommandContext context;
  // A plain pointer: the sender belongs to the messaging state, which has to outlive the task that
  // uses it.
  context.sender = &messaging.whatsapp();
  context.runtime = call.services().runtime;
  context.places = whatsapp_places(messaging.settings());
  context.development_mode = development_build;
  // `send_attempted` is passed on by reference, so what the flow writes there reaches its caller.
  context.flow = [](DevtoolsConnection& connection, const WhatsappSendRequest& request, const std::string& pdf_path,
                    bool& send_attempted) { return whatsapp_send_flow(connection, request, pdf_path, send_attempted); };
  // The call has been moved from after this line, so no argument or state can be read from it
  // below. The shared pointer lets the callback be copied and keeps the call alive until the last
  // copy is gone.
  auto shared_call = std::make_shared<CommandCall>(std::move(call));
  whatsapp_remote_chrome_send(std::move(context), std::move(input),
                              [shared_call](Json reply) { shared_call->resolve(reply); });
}

using commands::CommandBinding;

const CommandBinding messaging_bindings[] = {
    {"send_smtp_email", commands::EntryKind::async, send_smtp_email_entry},
    {"whatsapp_remote_chrome_send", commands::EntryKind::async, whatsapp_remote_chrome_send_entry},
};

}  // namespace

// The span points into the table above, which has static storage, so it stays valid after the
// return.
std::span<const CommandBinding> messaging_command_bindings() { return messaging_bindings; }

}  // namespace vontrel::output
