#include "output/email.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "http_api/http_client.hpp"
#include "http_api/security.hpp"
#include "output/mail_message.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/white_space.hpp"

namespace vontrel::output {

namespace {

struct CurlEasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

// Appends to a list, keeping the list when libcurl runs out of memory.
bool list_append(CurlList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

struct UploadSource {
  std::string_view rest;
};

size_t upload_read(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<UploadSource*>(user);
  const size_t n = std::min(size * count, source->rest.size());
  std::copy_n(source->rest.data(), n, buffer);
  source->rest.remove_prefix(n);
  return n;
}

std::string smtp_url(const std::string& host, std::uint16_t port, bool implicit_tls) {
  const bool ipv6_literal = host.find(':') != std::string::npos && host.front() != '[';
  return std::string(implicit_tls ? "smtps://" : "smtp://") + (ipv6_literal ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

// The server's replies as libcurl reads them, for the text of a refusal.
// Only incoming lines are looked at: the outgoing ones carry the password.
struct ServerReplies {
  std::string partial;  // the lines of the reply being read
  std::string refusal;  // the last whole 4xx or 5xx reply, its lines joined by a space
  bool any = false;     // a line came at all (the greeting)
  // The first bytes that came where a TLS handshake was awaited: a TLS
  // record opens with its content type (20 to 24), a plain SMTP greeting
  // with the digits of its code.
  bool tls_answer_seen = false;
  bool plain_text_for_tls = false;
};

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Each reply is kept to a length a message can show: memory stays bounded
// whatever a server sends.
constexpr std::size_t reply_limit = 512;

int server_reply_seen(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* replies = static_cast<ServerReplies*>(user);
  if (type == CURLINFO_SSL_DATA_IN && !replies->tls_answer_seen) {
    replies->tls_answer_seen = true;
    replies->plain_text_for_tls = size >= 3 && ascii_digit(data[0]) && ascii_digit(data[1]) && ascii_digit(data[2]);
  }
  if (type != CURLINFO_HEADER_IN) return 0;
  replies->any = true;
  std::string_view line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!replies->partial.empty()) replies->partial += ' ';
  replies->partial += line.substr(0, reply_limit);
  if (replies->partial.size() > reply_limit) replies->partial.resize(reply_limit);
  // "250-" goes on; "250 " (or a bare code) ends the reply.
  if (line.size() <= 3 || line[3] != '-') {
    // A later reply (to QUIT, say) does not hide the refusal.
    if (replies->partial.starts_with('4') || replies->partial.starts_with('5'))
      replies->refusal = std::move(replies->partial);
    replies->partial.clear();
  }
  return 0;
}

std::string password_hidden(std::string text, const std::string& password) {
  // libcurl does not put the password into its texts; should a server echo
  // it back into one, it still goes no further.
  if (password.size() >= 4) {
    for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at))
      text.replace(at, password.size(), "***");
  }
  return text;
}

// What the user can do about a security mode that does not fit the port,
// when the failure shows it; empty otherwise.
std::string mode_mismatch_text(CURLcode code, const ServerReplies& replies, bool implicit_tls, std::uint16_t port) {
  const std::string server = "the server on port " + std::to_string(port);
  // A plain greeting read as the start of a TLS handshake.
  if (implicit_tls && code == CURLE_SSL_CONNECT_ERROR && replies.plain_text_for_tls)
    return server + " expects STARTTLS; choose STARTTLS";
  // A server that waits for the TLS handshake sends no greeting.
  if (!implicit_tls && !replies.any && code == CURLE_OPERATION_TIMEDOUT)
    return server + " sent no greeting; if it expects TLS from the first byte, choose SSL";
  return {};
}

// The server's own reply when it refused (libcurl's words for a refusal,
// "Weird server reply" or "MAIL failed: 552", say nothing more), else
// libcurl's text for the failure, its detail when it gave one.
std::string smtp_failure_text(CURLcode code, const char* detail, const ServerReplies& replies,
                              const std::string& password) {
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  if (!replies.refusal.empty())
    text = (code == CURLE_LOGIN_DENIED ? "Login denied; " : "") + std::string("the mail server answered: ") +
           replies.refusal;
  return password_hidden(std::move(text), password);
}
}  // namespace

bool smtp_implicit_tls(std::string_view smtp_auth, std::uint16_t smtp_port) {
  return shared::eq_ignore_ascii_case(smtp_auth, "ssl") || smtp_port == 465;
}

Result<OutgoingMail> email_message_prepare(const records::EmailRequest& request) {
  if (shared::trim(request.smtpHost).empty() || shared::trim(request.loginName).empty() || request.password.empty())
    return fail("SMTP server, username and password are required");
  if (request.subject.find_first_of("\r\n") != std::string::npos) return fail("Invalid email subject");
  auto from = parse_mailbox(request.loginName);
  if (!from) return fail("Invalid SMTP sender address");
  auto to = parse_mailbox(request.to);
  if (!to) return fail("Invalid recipient email address");
  OutgoingMail mail{std::move(*from), std::move(*to), request.subject, request.body, std::nullopt};
  if (request.attachment && !request.attachment->empty()) {
    if (!request.attachmentName) return fail("Attachment filename is required");
    auto bytes = shared::base64_decode(*request.attachment);
    if (!bytes) return fail("Invalid PDF attachment");
    mail.attachment = MailAttachment{*request.attachmentName, std::move(*bytes)};
  }
  return mail;
}

namespace {

// What libcurl reads during the transfer: it must outlive curl_easy_perform.
struct MailTransfer {
  CurlList recipients;
  std::string message;  // headers and body, as they go
  UploadSource upload;
  std::string url;
  std::string envelope_from;
};

// The message is uploaded as it stands, with its size going with MAIL FROM
// where the server takes it, so that a server refuses a message too big
// for it before the data is sent.
Result<void> mail_upload_set(CURL* h, const OutgoingMail& mail, MailTransfer& transfer) {
  auto unique = http_api::api_token_generate();
  if (!unique) return std::unexpected(unique.error());
  // 128 bits of it keep the Message-ID line short.
  transfer.message = mail_message_text(mail, unique->substr(0, 32), std::chrono::system_clock::now());
  transfer.upload.rest = transfer.message;
  curl_easy_setopt(h, CURLOPT_READFUNCTION, upload_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &transfer.upload);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.message.size()));
  return {};
}

// The server, the login, the envelope and the limits of the transfer.
void smtp_session_set(CURL* h, const records::EmailRequest& request, const SmtpOptions& options,
                      const OutgoingMail& mail, MailTransfer& transfer, char* detail, ServerReplies& replies) {
  const bool implicit_tls = smtp_implicit_tls(request.smtpAuth, request.smtpPort);
  transfer.url = smtp_url(request.smtpHost, request.smtpPort, implicit_tls);
  transfer.envelope_from = "<" + mail.from.address + ">";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (!implicit_tls) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, request.loginName.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, transfer.envelope_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, transfer.recipients.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The debug callback is how libcurl hands over the server's replies; it
  // writes nothing anywhere.
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, server_reply_seen);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &replies);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
}

}  // namespace

Result<Json> send_smtp_email_blocking(records::EmailRequest request, const SmtpOptions& options) {
  auto mail = email_message_prepare(request);
  if (!mail) return std::unexpected(mail.error());

  http_api::curl_init_once();
  std::unique_ptr<CURL, CurlEasyFree> easy(curl_easy_init());
  if (!easy) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* h = easy.get();
  char detail[CURL_ERROR_SIZE] = {};

  MailTransfer transfer;
  if (!list_append(transfer.recipients, "<" + mail->to.address + ">"))
    return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  if (auto set = mail_upload_set(h, *mail, transfer); !set) return std::unexpected(set.error());
  ServerReplies replies;
  smtp_session_set(h, request, options, *mail, transfer, detail, replies);

  const CURLcode sent = curl_easy_perform(h);
  if (sent != CURLE_OK) {
    const bool implicit_tls = smtp_implicit_tls(request.smtpAuth, request.smtpPort);
    if (auto mismatch = mode_mismatch_text(sent, replies, implicit_tls, request.smtpPort); !mismatch.empty())
      return fail(mismatch, replies.plain_text_for_tls ? ErrorKind::plain_text_peer : ErrorKind::unspecified);
    return fail(smtp_failure_text(sent, detail, replies, request.password));
  }
  return Json{{"status", "OK"}};
}

}  // namespace vontrel::output
