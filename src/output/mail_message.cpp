#include "output/mail_message.hpp"

#include "output/mail_headers.hpp"
#include "output/quoted_printable.hpp"
#include "shared/base64.hpp"

namespace vontrel::output {

namespace {

// Line breaks of user text as the wire wants them: every CR, LF or CR LF
// becomes CR LF.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// The message text on the wire: with CR LF line breaks, as it stands when
// any server passes it on unchanged and it cannot be read as the boundary,
// else quoted-printable (which writes every "=" as "=3D", so never "=_").
struct TextContent {
  std::string encoded;
  std::string encoding_header;
};

TextContent text_content(std::string_view body, std::string_view boundary) {
  std::string lines = crlf_lines(body);
  if (is_seven_bit_text(lines) && lines.find(boundary) == std::string::npos)
    return {std::move(lines), "Content-Transfer-Encoding: 7bit"};
  return {quoted_printable(lines), "Content-Transfer-Encoding: quoted-printable"};
}

// Bytes as Base64 in lines of 76 characters, each ended by CR LF.
void base64_lines_append(std::string& out, std::string_view bytes) {
  constexpr std::size_t bytes_a_line = 57;
  for (std::size_t at = 0; at < bytes.size(); at += bytes_a_line) {
    out += shared::base64_encode(bytes.substr(at, bytes_a_line));
    out += "\r\n";
  }
}

void line_append(std::string& out, std::string_view line) {
  out += line;
  out += "\r\n";
}

}  // namespace

std::string mail_message_text(const OutgoingMail& mail, std::string_view unique,
                              std::chrono::system_clock::time_point now) {
  // Starts with "=_", which no Base64 or quoted-printable text holds.
  const std::string boundary = "=_" + std::string(unique);
  const TextContent text = text_content(mail.body, boundary);
  const std::string& address = mail.from.address;
  std::string out;
  out.reserve(text.encoded.size() + (mail.attachment ? mail.attachment->bytes.size() / 57 * 78 + 78 : 0) + 1024);
  line_append(out, mailbox_header("From", mail.from));
  line_append(out, mailbox_header("To", mail.to));
  line_append(out, unstructured_header("Subject", mail.subject));
  line_append(out, single_value_header("Date", mail_date(now)));
  line_append(out, single_value_header("Message-ID", message_id(unique, address.substr(address.rfind('@') + 1))));
  line_append(out, "MIME-Version: 1.0");
  if (!mail.attachment) {
    line_append(out, "Content-Type: text/plain; charset=utf-8");
    line_append(out, text.encoding_header);
    out += "\r\n";
    out += text.encoded;
    return out;
  }
  FoldedHeader content_type("Content-Type");
  content_type.add(" multipart/mixed;", false);
  content_type.add(" boundary=\"" + boundary + "\"");
  line_append(out, content_type.text());
  out += "\r\n";
  line_append(out, "--" + boundary);
  line_append(out, "Content-Type: text/plain; charset=utf-8");
  line_append(out, text.encoding_header);
  out += "\r\n";
  line_append(out, text.encoded);
  line_append(out, "--" + boundary);
  line_append(out, "Content-Type: application/pdf");
  line_append(out, "Content-Transfer-Encoding: base64");
  line_append(out, attachment_disposition_header(mail.attachment->file_name));
  out += "\r\n";
  base64_lines_append(out, mail.attachment->bytes);
  line_append(out, "--" + boundary + "--");
  return out;
}

}  // namespace vontrel::output
