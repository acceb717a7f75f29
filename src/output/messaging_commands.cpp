// The entries of the e-mail and WhatsApp commands. Sending runs on the
// blocking pool: it waits on the network.
#include "commands/call.hpp"
#include "output/command_bindings.hpp"
#include "output/email.hpp"
#include "output/messaging_state.hpp"
#include "records/record_io.hpp"

namespace vontrel::output {

namespace {

using commands::CommandCall;

void send_smtp_email_entry(CommandCall call) {
  auto request = call.required("email", records::read_from_value<records::EmailRequest>);
  if (!request) return call.reject(request.error().message);
  SmtpOptions options;
  options.ca_file = call.state<MessagingState>().settings().smtp_ca_file;
  std::move(call).run_blocking(
      [request = std::move(*request), options = std::move(options)]() mutable -> Result<Json> {
        return send_smtp_email_blocking(std::move(request), options);
      },
      "SMTP task failed: {}");
}

using commands::CommandBinding;
constexpr auto async = commands::EntryKind::async;

const CommandBinding messaging_bindings[] = {
    {"send_smtp_email", async, send_smtp_email_entry},
};

}  // namespace

std::span<const CommandBinding> messaging_command_bindings() { return messaging_bindings; }

}  // namespace vontrel::output
