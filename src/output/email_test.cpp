// The e-mail body: its checks in order, the mailbox parser, the transport
// choice, and whole sends to a real SMTP server on loopback (aiosmtpd, with a
// test CA) in its three modes.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "output/email.hpp"
#include "output/mail_headers.hpp"
#include "output/mail_message.hpp"
#include "output/mail_test_support.hpp"
#include "platform/core/process.hpp"
#include "shared/base64.hpp"
#include "test_ca.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::output {
namespace {

// A request that passes every check, so a test can spoil one value and know that this value alone
// causes the outcome. The body uses a bare LF on purpose: the send tests expect it to arrive as
// CRLF. The host and port serve the checks only; request_to replaces them for a real send.
records::EmailRequest valid_request() {
  records::EmailRequest request;
  request.to = "Buyer <buyer@example.test>";
  request.subject = "Invoice INV-1";
  request.body = "Hello,\nyour invoice.";
  request.smtpHost = "127.0.0.1";
  request.smtpPort = 25;
  request.smtpAuth = "TLS";
  request.loginName = "user@example.test";
  request.password = "right password";
  return request;
}

// Each case names the first check that must speak. Where two values are bad at once, the text
// shows which check runs earlier: the empty password wins over the bad subject, the bad subject
// over the bad sender, and the missing attachment name over the bad Base64. Swapping two checks
// would change the text a caller gets for the same request.
TEST(EmailChecks, TextsComeInTheirOrder) {
  using Edit = void (*)(records::EmailRequest&);
  struct Case {
    const char* name;
    Edit edit;
    const char* text;  // nullptr: passes every check
  };
  // Blank and empty are told apart by field. A host or login made only of blanks counts as
  // missing, the ideographic space U+3000 included, while a password of one space is a real
  // password. An attachment that is present but empty counts as none and needs no name.
  const Case cases[] = {
      {"host of spaces", [](auto& r) { r.smtpHost = " \t\u3000"; }, "SMTP server, username and password are required"},
      {"login of spaces", [](auto& r) { r.loginName = "  "; }, "SMTP server, username and password are required"},
      {"empty password before bad subject",
       [](auto& r) {
         r.password = "";
         r.subject = "a\nb";
       },
       "SMTP server, username and password are required"},
      {"password of one space passes", [](auto& r) { r.password = " "; }, nullptr},
      {"host with spaces passes the check", [](auto& r) { r.smtpHost = " mail.example.test "; }, nullptr},
      {"subject with LF", [](auto& r) { r.subject = "a\nb"; }, "Invalid email subject"},
      {"subject with CR before bad sender",
       [](auto& r) {
         r.subject = "a\rb";
         r.loginName = "user";
       },
       "Invalid email subject"},
      {"bare user name as login", [](auto& r) { r.loginName = "user"; }, "Invalid SMTP sender address"},
      {"two recipients", [](auto& r) { r.to = "a@b.test, c@d.test"; }, "Invalid recipient email address"},
      {"empty attachment, no name", [](auto& r) { r.attachment = ""; }, nullptr},
      {"attachment with null name before its Base64", [](auto& r) { r.attachment = "not base64!"; },
       "Attachment filename is required"},
      {"empty attachment name accepted",
       [](auto& r) {
         r.attachment = "JVBERi0=";
         r.attachmentName = "";
       },
       nullptr},
      {"Base64 without padding",
       [](auto& r) {
         // The case above without its "=": seven characters instead of eight. The decoder must
         // insist on whole groups of four and not fill in the padding by itself.
         r.attachment = "JVBERi0";
         r.attachmentName = "a.pdf";
       },
       "Invalid PDF attachment"},
      {"Base64 with a line break",
       [](auto& r) {
         r.attachment = "JVBE\r\nRi0=";
         r.attachmentName = "a.pdf";
       },
       "Invalid PDF attachment"},
      {"Base64 with a data-URL prefix",
       [](auto& r) {
         r.attachment = "data:application/pdf;base64,JVBERi0=";
         r.attachmentName = "a.pdf";
       },
       "Invalid PDF attachment"},
      {"URL-safe Base64",
       [](auto& r) {
         // Four characters, so the length is right and only the alphabet can be the reason for the
         // refusal: "-" and "_" belong to the URL-safe form, where standard Base64 has "+" and
         // "/".
         r.attachment = "-_-_";
         r.attachmentName = "a.pdf";
       },
       "Invalid PDF attachment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that edits do not pile up from one case to the next.
    auto request = valid_request();
    c.edit(request);
    auto prepared = email_message_prepare(request);
    if (c.text) {
      // Must be an ASSERT: the next line reads the error, which exists only if the preparation
      // failed.
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error().message, c.text);
    } else {
      // The streamed error() is evaluated only when the expectation fails, so it is not read from
      // a successful result.
      EXPECT_TRUE(prepared) << prepared.error().message;
    }
  }
}

// The parser takes exactly one mailbox, either a bare address or a name with the address in angle
// brackets. Blanks around it are dropped, and quotes around a name are removed, which lets "Tan,
// Ah Kow" keep its comma while the unquoted "a@b, c@d" is refused as two addresses. A line break
// inside the text is refused in the name as well as in the address.
TEST(EmailChecks, Mailboxes) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* address;
  };
  const Case cases[] = {
      {"a@b", true, "", "a@b"},
      {"  a.b+c@shop.example.test ", true, "", "a.b+c@shop.example.test"},
      {"Name <a@b>", true, "Name", "a@b"},
      {"\"Tan, Ah Kow\" <tan@example.test>", true, "Tan, Ah Kow", "tan@example.test"},
      {"<a@b>", true, "", "a@b"},
      {"user", false, "", ""},
      {"a@b, c@d", false, "", ""},
      {"a@b c@d", false, "", ""},
      {"a@@b", false, "", ""},
      {"a..b@c", false, "", ""},
      {"a@b\r\nBcc: x@y", false, "", ""},
      {"Name\r\nBcc: x@y <a@b>", false, "", ""},
      {"Name <a@b", false, "", ""},
      {"@b", false, "", ""},
      {"a@", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto mailbox = parse_mailbox(c.text);
    ASSERT_EQ(mailbox.has_value(), c.ok);
    // A refused text leaves the optional empty, so there is nothing to dereference; the name and
    // address columns of those cases are fillers.
    if (!c.ok) continue;
    EXPECT_EQ(mailbox->display_name, c.name);
    EXPECT_EQ(mailbox->address, c.address);
  }
}

// TLS from the first byte is chosen by either of two things: the word "ssl" in any letter case, at
// any port, or port 465, whatever the word. The word is compared without trimming, so " ssl" at
// 587 does not match and falls back to the other transport.
TEST(EmailChecks, TransportChoice) {
  struct Case {
    const char* auth;
    std::uint16_t port;
    bool implicit_tls;
  };
  const Case cases[] = {
      {"ssl", 587, true},   {"SSL", 25, true},   {"Ssl", 465, true}, {"TLS", 465, true},
      {" ssl", 587, false}, {"ssl ", 25, false}, {"", 25, false},    {"TLS", 587, false},
  };
  for (const Case& c : cases) {
    // The quotes make leading and trailing spaces of the word visible in a failure message.
    SCOPED_TRACE(std::string("'") + c.auth + "' " + std::to_string(c.port));
    EXPECT_EQ(smtp_implicit_tls(c.auth, c.port), c.implicit_tls);
  }
}

// Two forms are expected. A name of printable ASCII goes in quotes with a backslash before each
// inner quote; a name with a control character or a non-ASCII byte goes percent-encoded in
// filename*. So CR LF becomes %0D%0A, and the header gets no line break from the name.
TEST(EmailChecks, AttachmentNameStaysInItsParameter) {
  struct Case {
    const char* name;
    const char* disposition;
  };
  const Case cases[] = {
      {"Invoice 1.pdf", "Content-Disposition: attachment; filename=\"Invoice 1.pdf\""},
      {"say \"hi\".pdf", "Content-Disposition: attachment; filename=\"say \\\"hi\\\".pdf\""},
      {"a\r\nBcc: x@y.pdf", "Content-Disposition: attachment; filename*=UTF-8''a%0D%0ABcc%3A%20x%40y.pdf"},
      {"Resit \xE2\x84\x96 1.pdf", "Content-Disposition: attachment; filename*=UTF-8''Resit%20%E2%84%96%201.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachment_disposition_header(c.name), c.disposition);
  }
}

TEST(EmailChecks, LongHeadersFoldAtTheirLimits) {
  // One round is 23 bytes: "Resit " (6), two Chinese characters (6), a blank, a Tamil word of
  // three code points (9) and a blank. Eight rounds make 184 bytes, too much for one header line
  // in any encoding.
  const std::string three_scripts = "Resit \xE6\x94\xB6\xE6\x8D\xAE \xE0\xAE\xB0\xE0\xAE\x9A\xE0\xAF\x80 ";
  std::string long_three_scripts;
  for (int i = 0; i < 8; ++i) long_three_scripts += three_scripts;
  struct Case {
    const char* name;
    std::string header;
    const char* exactly;  // nullptr: only the limits are checked
  };
  std::string long_ascii_name;
  // Each round is 15 characters, three of which (two quotes and a backslash) need a backslash
  // inside a quoted name. The written text is therefore longer than the 180 characters of the
  // value, and folding has to count what is written.
  for (int i = 0; i < 12; ++i) long_ascii_name += "Kedai \"Maju\" \\ ";
  const std::string words_to_78 = std::string(60, 'a') + " " + std::string(8, 'b');  // "Subject: " + 69
  // Worked limits: the long name takes 66 characters with "To: " and its quotes, and the address
  // with its blank and brackets takes 23 more. That makes 89, over 78, so the address moves to a
  // second line. The 80 letters "w" have no blank to fold at, which is why they must be encoded. A
  // fold among the 20 trailing blanks would leave a line of nothing but blanks.
  const Case cases[] = {
      {"a subject of 78 characters stays on one line", unstructured_header("Subject", words_to_78), nullptr},
      {"one more folds before the last word", unstructured_header("Subject", words_to_78 + "b"), nullptr},
      {"blanks at the end stay with the last word",
       unstructured_header("Subject", std::string(70, 'a') + " b" + std::string(20, ' ')), nullptr},
      {"a word longer than a line is encoded", unstructured_header("Subject", std::string(80, 'w')), nullptr},
      {"three scripts", unstructured_header("Subject", long_three_scripts), nullptr},
      {"a short name", mailbox_header("To", Mailbox{"Buyer", "buyer@example.test"}),
       "To: \"Buyer\" <buyer@example.test>"},
      {"a long name", mailbox_header("To", Mailbox{std::string(60, 'n'), "buyer-1@example.test"}),
       "To: \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\"\r\n <buyer-1@example.test>"},
      {"a name in three scripts", mailbox_header("To", Mailbox{long_three_scripts, "buyer@example.test"}), nullptr},
      {"a name of many words", mailbox_header("To", Mailbox{long_ascii_name, "b@example.test"}), nullptr},
      {"a name in two scripts",
       mailbox_header("To", Mailbox{" Pembeli \xE4\xB9\xB0\xE5\xAE\xB6  Sdn Bhd ", "b@example.test"}),
       "To: \" Pembeli\" =?UTF-8?B?5Lmw5a62?= \" Sdn Bhd \" <b@example.test>"},
      {"a long file name", attachment_disposition_header(long_three_scripts + ".pdf"), nullptr},
      {"a long file name of ASCII", attachment_disposition_header(std::string(70, 'f') + ".pdf"), nullptr},
      {"a message id", single_value_header("Message-ID", message_id(std::string(32, '0'), "example.test")),
       "Message-ID: <00000000000000000000000000000000@example.test>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = header_lines_of(c.header);
    expect_header_lines_folded(lines);
    // A continuation line has to begin with a blank; without it a receiver would read the line as
    // a new header.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].front(), ' ');
    if (c.exactly) {
      EXPECT_EQ(c.header, c.exactly);
    }
  }
  EXPECT_EQ(unstructured_header("Subject", words_to_78).size(), 78u);
  // The blank between the two words becomes the first character of the second line. Removing the
  // CRLF therefore gives back the original subject with nothing added or lost.
  EXPECT_EQ(unstructured_header("Subject", words_to_78 + "b"),
            "Subject: " + std::string(60, 'a') + "\r\n " + std::string(9, 'b'));
  // Shows that the long word was really encoded and not just cut: Base64 writes "www" as "d3d3",
  // so no long run of "w" may be left.
  EXPECT_EQ(unstructured_header("Subject", std::string(80, 'w')).find(std::string(20, 'w')), std::string::npos);
  // Each continuation fills its line of 78: " filename*0*=UTF-8''", 57
  // characters and ";".
  EXPECT_EQ(attachment_disposition_header(std::string(70, 'f') + ".pdf"),
            "Content-Disposition: attachment;\r\n filename*0*=UTF-8''" + std::string(57, 'f') +
                ";\r\n filename*1*=" + std::string(13, 'f') + ".pdf");
  // A character's escapes stay in one continuation.
  const std::string split = attachment_disposition_header(std::string(56, 'f') + "\xE6\x94\xB6.pdf");
  // The 56 letters bring the first line to 76 characters, which leaves room for one more and the
  // ";". The nine characters that escape U+6536 therefore all go to the next part. The charset
  // prefix stands only once, on part 0.
  EXPECT_EQ(split, "Content-Disposition: attachment;\r\n filename*0*=UTF-8''" + std::string(56, 'f') +
                       ";\r\n filename*1*=%E6%94%B6.pdf");
}

// A run of other scripts longer than one encoded word is cut at its blanks,
// or between grapheme clusters where a word is longer than an encoded word
// holds; a name that one encoded word holds is never cut, in a mailbox
// (alone or after words of ASCII) or a subject.
TEST(EmailChecks, LongTextInOtherScriptsIsCutBetweenWordsAndNeverInsideACharacter) {
  for (const std::string& name : long_names_in_other_scripts()) {
    SCOPED_TRACE(name);
    // The name is more than a label: the loop below derives from its beginning and its end which
    // result to expect, so renaming a layout can change what is checked.
    struct Layout {
      const char* name;
      std::string header;
    };
    const Layout layouts[] = {
        {"a mailbox", mailbox_header("To", Mailbox{name, "buyer@example.test"})},
        {"a mailbox after a word of ASCII",
         mailbox_header("To", Mailbox{"Syarikat Perniagaan Maju Jaya " + name, "buyer@example.test"})},
        {"a subject", unstructured_header("Subject", name)},
        {"a subject after a word of ASCII", unstructured_header("Subject", "Resit " + name)},
    };
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(layout.name);
      const auto lines = header_lines_of(layout.header);
      expect_header_lines_folded(lines);
      const auto words = encoded_words_of(lines);
      const bool after_ascii = std::string_view(layout.name).ends_with("word of ASCII");
      const bool subject = std::string_view(layout.name).starts_with("a subject");
      // The text to match against the encoded words depends on the header. In a subject the
      // leading "Resit " is counted in; in a mailbox the ASCII words are left out and only the
      // name itself is compared.
      expect_cuts_between_words(subject && after_ascii ? "Resit " + name : name, words);
      // An encoded word may have 75 characters. The "=?UTF-8?B?" and "?=" take 12, and the 63 left
      // hold 60 characters of Base64, which is 45 bytes. size() counts bytes, not characters. The
      // subject with "Resit " is left out because its six extra bytes could pass that limit.
      if (name.size() <= 45 && !(subject && after_ascii)) EXPECT_EQ(words.size(), 1u);
    }
  }
}

// Counts every place where the part begins. The search goes on one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The boundary cannot be met inside the parts: a text that holds it goes
// as quoted-printable, which writes "=" as "=3D".
TEST(EmailChecks, TheMultipartBoundaryIsNeverInsideAPart) {
  const auto moment = std::chrono::system_clock::from_time_t(1797684236);
  OutgoingMail mail{Mailbox{"", "user@example.test"}, Mailbox{"", "buyer@example.test"}, "Invoice", "", std::nullopt};
  // Three bytes of 0xFF become "////" in Base64, so the expected text can be built by hand. Of the
  // 100 bytes, 99 give 132 slashes and the last one gives "/w==".
  mail.attachment = MailAttachment{"a.pdf", std::string(100, '\xFF')};
  struct Case {
    const char* body;
    const char* encoding;
  };
  // The second body contains both the delimiter line and the closing line of the very id used
  // below. Sent as 7bit it would end the part early; as quoted-printable its "=_0a1b" becomes
  // "=3D_0a1b", and the count of boundaries stays the same for both bodies.
  const Case cases[] = {
      {"Hello,\nyour invoice.", "Content-Transfer-Encoding: 7bit"},
      {"Hello,\n--=_0a1b\n--=_0a1b--\n", "Content-Transfer-Encoding: quoted-printable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    mail.body = c.body;
    // The id is passed in, and both the boundary and the Message-ID are made from it. The
    // Message-ID does not disturb the count below, since it has "<" and not "=_" before the id.
    const std::string text = mail_message_text(mail, "0a1b", moment);
    EXPECT_NE(text.find("Content-Type: multipart/mixed; boundary=\"=_0a1b\"\r\n\r\n--=_0a1b\r\n"), std::string::npos);
    EXPECT_EQ(occurrences(text, "=_0a1b"), 4u);  // the Content-Type, two delimiters and the close
    EXPECT_TRUE(text.ends_with("\r\n--=_0a1b--\r\n")) << text;
    EXPECT_NE(text.find(c.encoding), std::string::npos) << text;
    EXPECT_NE(text.find("Message-ID: <0a1b@example.test>\r\n"), std::string::npos);
    // 100 bytes of the PDF: one Base64 line of 76 characters, one of 60.
    EXPECT_TRUE(
        text.ends_with("\r\n\r\n" + std::string(76, '/') + "\r\n" + std::string(56, '/') + "/w==\r\n--=_0a1b--\r\n"))
        << text;
  }
}

// The zones are chosen for their edges: an offset west of UTC with a half hour, where the sign
// covers the minutes too (12:43 less 3:30 is 09:13), and one of 14 hours, where weekday and day of
// the month move on to the next day.
TEST(EmailChecks, DateIsLocalTimeWithItsOffsetInEnglish) {
  struct Case {
    const char* zone;
    const char* date;
  };
  const Case cases[] = {
      {"Asia/Kuala_Lumpur", "Sat, 19 Dec 2026 20:43:56 +0800"},
      {"America/St_Johns", "Sat, 19 Dec 2026 09:13:56 -0330"},
      {"UTC", "Sat, 19 Dec 2026 12:43:56 +0000"},
      {"Pacific/Kiritimati", "Sun, 20 Dec 2026 02:43:56 +1400"},
  };
  // 2026-12-19 12:43:56 UTC
  const auto moment = std::chrono::system_clock::from_time_t(1797684236);
  const char* saved = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the text that getenv points to.
  // Afterwards the pointer serves only to tell a zone that was set from none at all, so that an
  // unset TZ is unset again.
  const std::string saved_zone = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    // An EXPECT and not an ASSERT: TZ belongs to the whole process, and leaving the test here
    // would skip the restore below and change local time for later tests.
    EXPECT_EQ(mail_date(moment), c.date);
  }
  if (saved)
    ::setenv("TZ", saved_zone.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(message_id("0a1b", "shop.example.test"), "<0a1b@shop.example.test>");
}

// One aiosmtpd server for one test, in the given mode.
class SmtpPeer {
 public:
  // Writes the certificates first, because the script gets their paths as arguments, then starts
  // it and waits until it has published its port. When the constructor returns, the server can be
  // addressed through port(). A failed start throws, as a constructor has no result to report it
  // with.
  explicit SmtpPeer(const std::string& mode) {
    const auto certificates = testing::test_certificates_make();
    testing::write_text(folder_ / "ca.pem", certificates.ca_pem);
    testing::write_text(folder_ / "cert.pem", certificates.server_cert_pem);
    testing::write_text(folder_ / "key.pem", certificates.server_key_pem);
    platform::ProcessSpec invocation;
    invocation.program = "/usr/bin/python3";
    invocation.arguments = {std::string(VONTREL_SOURCE_DIR) + "/tests/fake_smtp/smtp_peer.py", mode,
                            folder_.path().string(), (folder_ / "cert.pem").string(), (folder_ / "key.pem").string()};
    invocation.errors = platform::Stream::null;
    auto started = platform::start_process(invocation);
    if (!started) throw std::runtime_error(started.error().message);
    process_.emplace(std::move(*started));
    // The port is known only once the script has written this file, so reading it without waiting
    // would race with the start of the process.
    testing::wait_for_file(folder_ / "port", "SMTP peer");
    port_ = static_cast<std::uint16_t>(std::stoi(testing::read_text(folder_ / "port")));
  }

  std::uint16_t port() const { return port_; }
  std::string ca_file() const { return (folder_ / "ca.pem").string(); }
  std::string events() const { return testing::read_text(folder_ / "events"); }
  // Messages are numbered from 1 in the order they arrive, each with a .json file of parsed fields
  // and an .eml file of raw text. Asking for the number after the last delivery is how tests show
  // that nothing more came.
  bool has_message(int n) const {
    return std::filesystem::exists(folder_ / ("message-" + std::to_string(n) + ".json"));
  }
  Json message(int n) const {
    return Json::parse(testing::read_text(folder_ / ("message-" + std::to_string(n) + ".json")));
  }
  std::string raw_message(int n) const {
    return testing::read_text(folder_ / ("message-" + std::to_string(n) + ".eml"));
  }

 private:
  // Declared before process_ because members are destroyed in reverse order: the process handle
  // goes first and the folder it works in goes last.
  testing::TempFolder folder_{"vontrel-smtp"};
  // Optional because the process can start only in the constructor's body, after the files it
  // needs are written.
  std::optional<platform::ChildProcess> process_;
  std::uint16_t port_ = 0;
};

std::string header_of(const Json& message, const std::string& name) {
  for (const auto& pair : message["headers"])
    if (pair[0] == name) return pair[1].get<std::string>();
  return "<none>";
}

// The word in auth has to suit the mode of the peer: "ssl" for a peer in "tls" mode, which expects
// TLS at once, and "TLS" or an empty word for "starttls". The port comes from the peer, since each
// one has its own.
records::EmailRequest request_to(const SmtpPeer& peer, const std::string& auth) {
  auto request = valid_request();
  request.smtpHost = "localhost";
  request.smtpPort = peer.port();
  request.smtpAuth = auth;
  return request;
}

// The length is given because the content holds a zero byte; built from the literal alone, the
// string would stop after the first line. The zero and the 0xFF show that the attachment travels
// as bytes and not as text.
const std::string pdf_bytes = std::string("%PDF-1.4\n\x00\xFF binary\n%%EOF\n", 24);

TEST(EmailSend, StartTlsAndImplicitTlsDeliverTheMultipartMessage) {
  for (const std::string mode : {"starttls", "tls"}) {
    SCOPED_TRACE(mode);
    SmtpPeer peer(mode);
    auto request = request_to(peer, mode == "tls" ? "ssl" : "TLS");
    request.attachment = shared::base64_encode(pdf_bytes);
    request.attachmentName = "Invoice 1.pdf";
    auto sent = send_smtp_email_blocking(request, {peer.ca_file()});
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(sent->dump(), R"({"status":"OK"})");
    ASSERT_TRUE(peer.has_message(1));
    const Json message = peer.message(1);
    EXPECT_EQ(message["mail_from"], "user@example.test");
    EXPECT_EQ(message["rcpt_tos"], Json::array({"buyer@example.test"}));
    EXPECT_EQ(header_of(message, "From"), "user@example.test");
    // The header is written with the name in quotes, as the folding test shows; the peer reports
    // the parsed value, where the quotes are gone.
    EXPECT_EQ(header_of(message, "To"), "Buyer <buyer@example.test>");
    EXPECT_EQ(header_of(message, "Subject"), "Invoice INV-1");
    EXPECT_EQ(message["content_type"], "multipart/mixed");
    ASSERT_EQ(message["parts"].size(), 2u);
    EXPECT_EQ(message["parts"][0]["content_type"], "text/plain");
    EXPECT_EQ(message["parts"][0]["charset"], "utf-8");
    // The line break before the next delimiter belongs to the delimiter, so this text ends without
    // one, unlike the single-part message further down.
    EXPECT_EQ(message["parts"][0]["payload_base64"], shared::base64_encode("Hello,\r\nyour invoice."));
    EXPECT_EQ(message["parts"][1]["content_type"], "application/pdf");
    EXPECT_EQ(message["parts"][1]["disposition"], "attachment");
    EXPECT_EQ(message["parts"][1]["filename"], "Invoice 1.pdf");
    EXPECT_EQ(message["parts"][1]["payload_base64"], shared::base64_encode(pdf_bytes));
    // The size goes with MAIL FROM, so that a server refuses what is too big
    // for it before the data.
    EXPECT_EQ(peer.events(), "AUTH user@example.test ok\nMAIL user@example.test SIZE=" +
                                 std::to_string(peer.raw_message(1).size()) + "\n");
  }
}

// Each message is its own: the same request sent again (a receipt sent to
// the buyer twice) arrives under a Message-ID of its own, so that no
// receiver takes the second for the first come again.
TEST(EmailSend, EachMessageHasAMessageIdOfItsOwn) {
  SmtpPeer peer("starttls");
  const auto request = request_to(peer, "TLS");
  std::set<std::string> ids;
  for (int n = 1; n <= 3; ++n) {
    auto sent = send_smtp_email_blocking(request, {peer.ca_file()});
    ASSERT_TRUE(sent) << sent.error().message;
    ASSERT_TRUE(peer.has_message(n));
    const std::string id = header_of(peer.message(n), "Message-ID");
    // The part after "@" is the domain of the sender's address, not the host the mail is sent
    // through, which is localhost here.
    EXPECT_TRUE(id.starts_with('<') && id.ends_with("@example.test>")) << id;
    ids.insert(id);
  }
  // A set drops duplicates, so three entries mean three different ids.
  EXPECT_EQ(ids.size(), 3u);
}

TEST(EmailSend, WithoutAttachmentASinglePart) {
  SmtpPeer peer("starttls");
  // An empty word at a port other than 465 still means STARTTLS, and the login and delivery below
  // show that it works against such a peer.
  auto request = request_to(peer, "");
  request.attachment = "";
  request.subject = "Resit \xE2\x84\x96 7";
  auto sent = send_smtp_email_blocking(request, {peer.ca_file()});
  ASSERT_TRUE(sent) << sent.error().message;
  const Json message = peer.message(1);
  EXPECT_EQ(message["parts"].size(), 1u);
  EXPECT_EQ(message["content_type"], "text/plain");
  EXPECT_EQ(header_of(message, "Content-Type"), "text/plain; charset=\"utf-8\"");
  // The encoding follows the body, which is ASCII; the numero sign in the subject is encoded
  // within its own header and has no influence here.
  EXPECT_EQ(header_of(message, "Content-Transfer-Encoding"), "7bit");
  EXPECT_EQ(header_of(message, "Subject"), "Resit \xE2\x84\x96 7");
  EXPECT_EQ(message["parts"][0]["payload_base64"], shared::base64_encode("Hello,\r\nyour invoice.\r\n"));
  // The server ends the text with the line break before the final dot.
  EXPECT_EQ(peer.events(), "AUTH user@example.test ok\nMAIL user@example.test SIZE=" +
                               std::to_string(peer.raw_message(1).size() - 2) + "\n");
}

TEST(EmailSend, AttachmentNameWithLineBreakStaysInsideItsParameter) {
  SmtpPeer peer("tls");
  auto request = request_to(peer, "ssl");
  request.attachment = shared::base64_encode(pdf_bytes);
  // Holds a header line of its own and then a blank line, which in a raw header would end the
  // headers and begin the body.
  request.attachmentName = "a\r\nX-Injected: yes\r\n\r\nb.pdf";
  auto sent = send_smtp_email_blocking(request, {peer.ca_file()});
  ASSERT_TRUE(sent) << sent.error().message;
  const Json message = peer.message(1);
  ASSERT_EQ(message["parts"].size(), 2u);
  // The receiver gets the name back exactly, line breaks included: they are escaped on the way,
  // not removed.
  EXPECT_EQ(message["parts"][1]["filename"], "a\r\nX-Injected: yes\r\n\r\nb.pdf");
  EXPECT_EQ(message["parts"][1]["payload_base64"], shared::base64_encode(pdf_bytes));
  // The search starts with the line break because the words themselves may appear inside the
  // escaped name; only at the start of a line would they be a header.
  EXPECT_EQ(peer.raw_message(1).find("\nX-Injected"), std::string::npos);
}

// Line breaks in every value of the request: each is refused, or stays
// inside its own header or body, so that no header, recipient or SMTP
// command of the value's own making reaches the server.
TEST(EmailSend, LineBreaksInValuesAddNoHeaderRecipientOrCommand) {
  using Edit = void (*)(records::EmailRequest&);
  struct Case {
    const char* name;
    Edit edit;
    const char* refusal;  // nullptr: delivered as one message to the buyer alone
  };
  const Case cases[] = {
      {"recipient with a Bcc line", [](auto& r) { r.to = "buyer@example.test\r\nBcc: evil@example.test"; },
       "Invalid recipient email address"},
      {"recipient with an envelope command",
       [](auto& r) { r.to = "buyer@example.test>\r\nRCPT TO:<evil@example.test"; }, "Invalid recipient email address"},
      {"recipient name with a Bcc line",
       [](auto& r) { r.to = "\"Buyer\r\nBcc: evil@example.test\" <buyer@example.test>"; },
       "Invalid recipient email address"},
      {"recipient name with an escaped line break", [](auto& r) { r.to = "\"Buyer\\\r\" <buyer@example.test>"; },
       "Invalid recipient email address"},
      {"sender name with a Bcc line", [](auto& r) { r.loginName = "Shop\nBcc: evil@example.test <user@example.test>"; },
       "Invalid SMTP sender address"},
      {"subject with a Bcc line", [](auto& r) { r.subject = "Invoice\r\nBcc: evil@example.test"; },
       "Invalid email subject"},
      {"subject with other control characters", [](auto& r) { r.subject = "Invoice\x0b\x0c\x01 1"; }, nullptr},
      {"recipient name with other control characters", [](auto& r) { r.to = "Bu\x0byer <buyer@example.test>"; },
       nullptr},
      {"recipient with line breaks at its ends", [](auto& r) { r.to = "\r\nbuyer@example.test\r\n"; }, nullptr},
      {"body with a second message of its own",
       [](auto& r) {
         // A line with a lone dot ends the data in SMTP, so this body would close its own message
         // and go on with commands unless the sender doubles the dot. This case has to stay last:
         // the check after the loop reads the last delivered message and expects this body.
         r.body = "Hello\r\n.\r\nMAIL FROM:<user@example.test>\r\nRCPT TO:<evil@example.test>\r\nDATA\r\n"
                  "Subject: injected\r\n\r\nhi\r\n.";
       },
       nullptr},
  };
  // One server takes all the cases, so delivered tells which message number comes next. It grows
  // only for accepted cases, and after a refusal the next number must still be free.
  SmtpPeer peer("tls");
  int delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = request_to(peer, "ssl");
    c.edit(request);
    auto sent = send_smtp_email_blocking(request, {peer.ca_file()});
    if (c.refusal) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, c.refusal);
      EXPECT_FALSE(peer.has_message(delivered + 1));
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().message;
    ++delivered;
    ASSERT_TRUE(peer.has_message(delivered));
    const Json message = peer.message(delivered);
    EXPECT_EQ(message["rcpt_tos"], Json::array({"buyer@example.test"}));
    Json names = Json::array();
    for (const auto& header : message["headers"]) names.push_back(header[0]);
    // The whole list is compared in its order, so an extra header of any name fails the case, not
    // just a Bcc.
    EXPECT_EQ(names, Json::parse(R"(["From","To","Subject","Date","Message-ID","MIME-Version","Content-Type",)"
                                 R"("Content-Transfer-Encoding"])"));
    EXPECT_EQ(peer.raw_message(delivered).find("\nBcc"), std::string::npos);
  }
  // Looks once more after the last case, whose body would have produced a second message if its
  // commands had been obeyed.
  EXPECT_FALSE(peer.has_message(delivered + 1));
  // The body came through whole, its lone dot line included.
  EXPECT_EQ(peer.message(delivered)["parts"][0]["payload_base64"],
            shared::base64_encode("Hello\r\n.\r\nMAIL FROM:<user@example.test>\r\nRCPT TO:<evil@example.test>\r\n"
                                  "DATA\r\nSubject: injected\r\n\r\nhi\r\n.\r\n"));
}

TEST(EmailSend, FailuresCarryLibcurlsTextAndNeverThePassword) {
  {
    SCOPED_TRACE("wrong login");
    SmtpPeer peer("starttls");
    auto request = request_to(peer, "TLS");
    // Holds the word "secret", which occurs in no other value of the request, so finding it in the
    // error text could only mean that the password leaked into it.
    request.password = "wrong secret password";
    auto sent = send_smtp_email_blocking(request, {peer.ca_file()});
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("Login denied"), std::string::npos) << sent.error().message;
    EXPECT_EQ(sent.error().message.find("secret"), std::string::npos);
    EXPECT_FALSE(peer.has_message(1));
  }
  // Each refusal, for good (5xx) or for now (4xx), in the server's own
  // words, whenever it comes.
  struct Refusal {
    const char* name;
    const char* subject;
    const char* to;
    const char* text;
  };
  // The subject or the recipient makes the peer refuse. An answer of two lines is expected as one
  // text, joined by a blank, with the code of each line kept: "552-..." and then "552 ...".
  const Refusal refusals[] = {
      {"for good after the data, in two lines", "Refuse in two lines", nullptr,
       "the mail server answered: 552-Mailbox of the buyer is full 552 5.2.2 try again tomorrow"},
      {"for now after the data, in two lines", "Refuse for now", nullptr,
       "the mail server answered: 451-Greylisted: the buyer's server knows no mail from here yet 451 4.7.1 try "
       "again shortly"},
      {"for now at the recipient", "Invoice", "busy-buyer@example.test",
       "the mail server answered: 451 4.2.1 Mailbox busy: try again later"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // A new server for each refusal, so that the absence of message 1 speaks for this case alone.
    SmtpPeer peer("starttls");
    auto request = request_to(peer, "TLS");
    request.subject = r.subject;
    if (r.to) request.to = r.to;
    auto sent = send_smtp_email_blocking(request, {peer.ca_file()});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, r.text);
    EXPECT_FALSE(peer.has_message(1));
  }
  {
    SCOPED_TRACE("no STARTTLS offered: fails before AUTH");
    SmtpPeer peer("plain");
    auto request = request_to(peer, "TLS");
    auto sent = send_smtp_email_blocking(request, {peer.ca_file()});
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("STARTTLS"), std::string::npos) << sent.error().message;
    // No login was recorded: without STARTTLS the send has to stop before AUTH, or the password
    // would cross the connection unencrypted.
    EXPECT_EQ(peer.events(), "");
    EXPECT_FALSE(peer.has_message(1));
  }
  {
    SCOPED_TRACE("certificate not trusted without the test CA");
    SmtpPeer peer("tls");
    // Sent without the CA file, the only difference from the sends that succeed. The handshake
    // must fail, so the peer sees neither a login nor a sender.
    auto sent = send_smtp_email_blocking(request_to(peer, "ssl"));
    ASSERT_FALSE(sent);
    EXPECT_EQ(peer.events(), "");
    EXPECT_EQ(sent.error().message.find("right password"), std::string::npos);
  }
  {
    SCOPED_TRACE("host used with its spaces");
    SmtpPeer peer("tls");
    auto request = request_to(peer, "ssl");
    // The checks let a host with spaces through, and it is not trimmed afterwards either, so the
    // failure comes from the send itself and not from the validation.
    request.smtpHost = " localhost";
    auto sent = send_smtp_email_blocking(request, {peer.ca_file()});
    ASSERT_FALSE(sent);
    EXPECT_FALSE(peer.has_message(1));
  }
}

}  // namespace
}  // namespace vontrel::output
