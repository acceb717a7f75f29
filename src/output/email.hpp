#pragma once
// The e-mail command's body: one message, optionally with one PDF attached,
// sent over its own SMTP connection. Nothing outlives a call. The request's
// password reaches only the SMTP login: never a log line or an error text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output/mailbox.hpp"
#include "records/output_requests.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::output {

struct SmtpOptions {
  // Trust anchors (PEM file) in place of the system's roots; empty: the
  // system's roots.
  std::string ca_file;
  // Bounds connecting, and any stretch without progress on the connection.
  std::chrono::seconds timeout{30};
};

// Implicit TLS for "ssl" in any letter case (exactly those three letters) or
// port 465; STARTTLS, required, otherwise.
bool smtp_implicit_tls(std::string_view smtp_auth, std::uint16_t smtp_port);

struct MailAttachment {
  std::string file_name;
  std::string bytes;
};

// A message checked and ready to send: the request's values and the decoded
// attachment.
struct OutgoingMail {
  Mailbox from;
  Mailbox to;
  std::string subject;
  std::string body;
  std::optional<MailAttachment> attachment;
};

// The request's checks in their order, each failing with its own text.
Result<OutgoingMail> email_message_prepare(const records::EmailRequest& request);

// Checks, builds and sends; {"status": "OK"} or the first failure's text:
// the server's own reply when it refused (the login, the sender, the
// recipient, the size or the message), words for a security mode that does
// not fit the port, else libcurl's text for the connection, TLS and send.
// Every message carries Date and Message-ID, and declares its text UTF-8.
Result<Json> send_smtp_email_blocking(records::EmailRequest request, const SmtpOptions& options = {});

}  // namespace vontrel::output
