// Whole sends through a real mail server: the private exim that the test
// command starts (scripts/peers/exim), with STARTTLS or TLS from the first
// byte and a login. What it delivered is read from its maildir with
// Python's mail parser under its strict policy, as a strict receiver reads
// it: the headers, the MIME structure, every part's bytes and any defect;
// and every header line's length is judged on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "output/email.hpp"
#include "output/mail_test_support.hpp"
#include "platform/core/process.hpp"
#include "shared/base64.hpp"
#include "shared/json.hpp"
#include "testing/files.hpp"

namespace vontrel::output {
namespace {

const char* exim_setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Skips the test, with the reason, when no private exim runs.
#define REQUIRE_EXIM()                                                                                           \
  do {                                                                                                           \
    if (!exim_setting("VONTREL_EXIM_TEST_PORT")) {                                                               \
      const char* reason = exim_setting("VONTREL_EXIM_TEST_SKIP");                                               \
      GTEST_SKIP() << "no private exim: " << (reason ? reason : "start scripts/peers/exim (scripts/test does)"); \
    }                                                                                                            \
  } while (false)

// A recipient no other test (nor another run of this one) uses, by which
// its message is found among the maildir's.
std::string unique_recipient(const std::string& local_start = "buyer") {
  static std::atomic<int> counter{0};
  return local_start + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr)) + "-" +
         std::to_string(++counter) + "@example.test";
}

records::EmailRequest exim_request(const std::string& recipient, bool implicit_tls) {
  records::EmailRequest request;
  request.to = "Pembeli \xE4\xB9\xB0\xE5\xAE\xB6 <" + recipient + ">";
  request.subject = "Invois INV-1";
  request.body = "Hello,\nyour invoice.";
  request.smtpHost = "localhost";
  request.smtpPort = static_cast<std::uint16_t>(
      std::stoi(exim_setting(implicit_tls ? "VONTREL_EXIM_TEST_TLS_PORT" : "VONTREL_EXIM_TEST_PORT")));
  request.smtpAuth = implicit_tls ? "ssl" : "STARTTLS";
  request.loginName = exim_setting("VONTREL_EXIM_TEST_LOGIN");
  request.password = exim_setting("VONTREL_EXIM_TEST_PASSWORD");
  return request;
}

SmtpOptions exim_options() { return {exim_setting("VONTREL_EXIM_TEST_CA")}; }

std::filesystem::path maildir() {
  return std::filesystem::path(exim_setting("VONTREL_EXIM_TEST_DIR")) / "mail" / "new";
}

// The file the server delivered for the recipient, if any yet.
std::optional<std::filesystem::path> delivered_file(const std::string& recipient) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(maildir(), error))
    if (testing::read_text(entry.path()).find("<" + recipient + ">") != std::string::npos) return entry.path();
  return std::nullopt;
}

// The message as Python's parser reads it, once the server delivered it
// (exim delivers just after it has answered the data).
Json delivered_message(const std::string& recipient) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (auto file = delivered_file(recipient)) {
      platform::ProcessSpec reader;
      reader.program = "/usr/bin/python3";
      reader.arguments = {std::string(VONTREL_SOURCE_DIR) + "/tests/fake_smtp/message_summary.py", file->string()};
      reader.output = platform::Stream::pipe;
      reader.errors = platform::Stream::pipe;
      auto read = platform::run_process(reader);
      if (!read || read->exit_code != 0) throw std::runtime_error("message_summary.py: " + read->errors);
      return Json::parse(read->output);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the server delivered nothing for " + recipient);
}

std::string header_value(const Json& message, const std::string& name) {
  for (const auto& pair : message["headers"])
    if (pair[0] == name) return pair[1].get<std::string>();
  return "<none>";
}

// The computer's offset from UTC now, as the Date header must carry it.
long local_offset_seconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

// The header lines the program wrote, those of the parts included: the
// server's own lines on top (Received and the delivery's) left out.
std::vector<std::string> program_header_lines(const Json& message) {
  static const std::vector<std::string> servers = {"Received:", "Return-path:", "Envelope-to:", "Delivery-date:"};
  std::vector<std::string> lines;
  bool servers_header = false;
  for (const auto& line : message["header_lines"]) {
    const std::string text = line.get<std::string>();
    if (text.empty() || (text.front() != ' ' && text.front() != '\t')) {
      servers_header = std::any_of(servers.begin(), servers.end(),
                                   [&](const std::string& name) { return text.starts_with(name); });
    }
    if (!servers_header) lines.push_back(text);
  }
  return lines;
}

// Date (local time with its offset, now), a Message-ID under the sender's
// domain, every header line folded within its length, and a strict
// reader's silence.
void expect_sound_headers(const Json& message) {
  EXPECT_EQ(message["defects"], Json::array()) << message["defects"].dump();
  const std::vector<std::string> lines = program_header_lines(message);
  EXPECT_TRUE(lines.front().starts_with("From: ")) << lines.front();
  expect_header_lines_folded(lines);
  ASSERT_TRUE(message.contains("date_unix")) << header_value(message, "Date");
  EXPECT_EQ(message["date_offset_seconds"].get<long>(), local_offset_seconds());
  EXPECT_LT(std::abs(message["date_unix"].get<double>() - static_cast<double>(std::time(nullptr))), 600.0);
  const std::string id = header_value(message, "Message-ID");
  EXPECT_EQ(id.front(), '<') << id;
  EXPECT_TRUE(id.ends_with("@example.test>")) << id;
}

const std::string malay_chinese_tamil = "Terima kasih. \xE8\xB0\xA2\xE8\xB0\xA2\xE3\x80\x82 "
                                        "\xE0\xAE\xA8\xE0\xAE\xA9\xE0\xAF\x8D\xE0\xAE\xB1\xE0\xAE\xBF.";

// Subject, names and file name in Malay, Chinese and Tamil, short and too
// long for a line: folded, and read back whole.
TEST(EmailThroughExim, MultipartInThreeScriptsArrivesWhole) {
  REQUIRE_EXIM();
  std::string attachment(1 << 20, '\0');
  for (std::size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<char>((i * 7919) >> 3);
  const std::string buyer =
      "Pembeli \xE4\xB9\xB0\xE5\xAE\xB6 \xE0\xAE\xB5\xE0\xAE\xBE\xE0\xAE\x99\xE0\xAF\x8D\xE0\xAE\x95\xE0\xAF\x81 ";
  const std::string receipt = "\xE6\x94\xB6\xE6\x8D\xAE \xE0\xAE\xB0\xE0\xAE\x9A\xE0\xAF\x80 ";
  struct Values {
    const char* name;
    std::string subject;
    std::string display_name;
    std::string file_name;
  };
  const Values values[] = {
      {"short", "Resit " + malay_chinese_tamil, "Pembeli \xE4\xB9\xB0\xE5\xAE\xB6", "Resit " + receipt + ".pdf"},
      {"too long for a line", "Resit " + malay_chinese_tamil + " " + malay_chinese_tamil + " " + malay_chinese_tamil,
       buyer + buyer + buyer + "Sdn Bhd", "Resit " + receipt + receipt + receipt + receipt + receipt + "2026.pdf"},
  };
  std::set<std::string> ids;
  for (const bool implicit_tls : {false, true}) {
    for (const Values& v : values) {
      SCOPED_TRACE(std::string(implicit_tls ? "TLS from the first byte, " : "STARTTLS, ") + v.name);
      const std::string recipient = unique_recipient();
      auto request = exim_request(recipient, implicit_tls);
      request.to = v.display_name + " <" + recipient + ">";
      request.subject = v.subject;
      request.body = "Badan.\n" + malay_chinese_tamil + "\n";
      request.attachment = shared::base64_encode(attachment);
      request.attachmentName = v.file_name;
      auto sent = send_smtp_email_blocking(request, exim_options());
      ASSERT_TRUE(sent) << sent.error().message;
      const Json message = delivered_message(recipient);
      expect_sound_headers(message);
      ids.insert(header_value(message, "Message-ID"));
      EXPECT_EQ(header_value(message, "Subject"), request.subject);
      EXPECT_EQ(header_value(message, "To"), request.to);
      EXPECT_EQ(message["mailboxes"]["To"], Json::array({Json::array({v.display_name, recipient})}));
      EXPECT_EQ(message["content_type"], "multipart/mixed");
      ASSERT_EQ(message["parts"].size(), 2u);
      EXPECT_EQ(message["parts"][0]["charset"], "utf-8");
      EXPECT_EQ(message["parts"][0]["payload_base64"],
                shared::base64_encode("Badan.\r\n" + malay_chinese_tamil + "\r\n"));
      EXPECT_EQ(message["parts"][1]["content_type"], "application/pdf");
      EXPECT_EQ(message["parts"][1]["filename"], *request.attachmentName);
      EXPECT_EQ(message["parts"][1]["payload_base64"], *request.attachment);
      for (const auto& part : message["parts"]) EXPECT_EQ(part["defects"], Json::array()) << part["defects"].dump();
    }
  }
  EXPECT_EQ(ids.size(), 4u);
}

// The received lines of one header of the message (its first line and
// the continuations after it).
std::vector<std::string> received_header_lines(const Json& message, const std::string& name) {
  std::vector<std::string> lines;
  bool in_header = false;
  for (const auto& line : message["header_lines"]) {
    const std::string text = line.get<std::string>();
    if (text.empty() || (text.front() != ' ' && text.front() != '\t')) {
      if (in_header) break;
      in_header = text.starts_with(name + ":");
    }
    if (in_header) lines.push_back(text);
  }
  return lines;
}

// Display names whose runs of other scripts are longer than one encoded
// word, in Tamil and in Chinese, with blanks and without: the received
// header is cut only at their blanks or, in a word longer than an encoded
// word holds, between grapheme clusters, and RFC 2047's decoding of it
// reads each name whole; one that an encoded word holds is not cut, and
// the parser's own reading is whole too.
TEST(EmailThroughExim, LongNamesInOtherScriptsArriveWhole) {
  REQUIRE_EXIM();
  for (const std::string& name : long_names_in_other_scripts()) {
    SCOPED_TRACE(name);
    const std::string recipient = unique_recipient();
    auto request = exim_request(recipient, false);
    request.to = name + " <" + recipient + ">";
    request.subject = "Resit " + name;
    auto sent = send_smtp_email_blocking(request, exim_options());
    ASSERT_TRUE(sent) << sent.error().message;
    const Json message = delivered_message(recipient);
    expect_sound_headers(message);
    EXPECT_EQ(header_value(message, "Subject"), request.subject);
    EXPECT_EQ(message["mailboxes_rfc2047"]["To"], Json::array({Json::array({name, recipient})}));
    const auto words = encoded_words_of(received_header_lines(message, "To"));
    expect_cuts_between_words(name, words);
    if (name.size() <= 45) {
      EXPECT_EQ(words.size(), 1u);
      EXPECT_EQ(message["mailboxes"]["To"], Json::array({Json::array({name, recipient})}));
    }
  }
}

// Long headers of printable ASCII: a subject folded at its blanks, a word
// and a display name too long for a line, a long file name.
TEST(EmailThroughExim, LongAsciiHeadersAreFoldedAndReadBackWhole) {
  REQUIRE_EXIM();
  struct Case {
    const char* name;
    std::string subject;
    std::string display_name;
    std::string file_name;
  };
  std::string words;
  for (int i = 0; i < 30; ++i) words += "Invois " + std::to_string(1000 + i) + "  ";
  const Case cases[] = {
      {"words", words + "akhir", "Kedai Runcit Dan Perniagaan Am Sri Maju Jaya Enterprise Cawangan Seksyen 7",
       "Invois " + words + ".pdf"},
      {"one long word", "INV-" + std::string(120, '7'), std::string(70, 'K') + " Sdn Bhd",
       std::string(150, 'f') + ".pdf"},
      {"quotes and a backslash", "\"Resit\" \\ " + words, "Kedai \"Ah Seng\" \\ Anak-anak " + words.substr(0, 40),
       "say \"hi\" " + words.substr(0, 70) + ".pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recipient = unique_recipient();
    auto request = exim_request(recipient, false);
    std::string quoted;
    for (char ch : c.display_name) quoted += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    request.to = "\"" + quoted + "\" <" + recipient + ">";
    request.subject = c.subject;
    request.attachment = shared::base64_encode("%PDF-1.4\n%%EOF\n");
    request.attachmentName = c.file_name;
    auto sent = send_smtp_email_blocking(request, exim_options());
    ASSERT_TRUE(sent) << sent.error().message;
    const Json message = delivered_message(recipient);
    expect_sound_headers(message);
    EXPECT_EQ(header_value(message, "Subject"), request.subject);
    EXPECT_EQ(message["mailboxes"]["To"], Json::array({Json::array({c.display_name, recipient})}));
    ASSERT_EQ(message["parts"].size(), 2u);
    EXPECT_EQ(message["parts"][1]["filename"], *request.attachmentName);
    for (const auto& part : message["parts"]) EXPECT_EQ(part["defects"], Json::array()) << part["defects"].dump();
  }
}

TEST(EmailThroughExim, SinglePartDeclaresItsCharsetAndEncoding) {
  REQUIRE_EXIM();
  struct Case {
    const char* name;
    std::string body;
    const char* encoding;
  };
  const Case cases[] = {
      {"three scripts",
       "Badan sahaja. \xE5\x8F\xAA\xE6\x9C\x89\xE6\xAD\xA3\xE6\x96\x87\xE3\x80\x82\n" + malay_chinese_tamil,
       "quoted-printable"},
      {"ASCII", "Hello,\nyour invoice.", "7bit"},
      {"a line of 999 bytes", std::string(999, 'a'), "quoted-printable"},
      {"a line of 998 bytes, and space at its end", std::string(997, 'a') + " \n= .", "7bit"},
      {"a long line of one script", std::string(300, 'x') + "\xE0\xAE\xA8 \t\n\t", "quoted-printable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recipient = unique_recipient();
    auto request = exim_request(recipient, false);
    request.body = c.body;
    auto sent = send_smtp_email_blocking(request, exim_options());
    ASSERT_TRUE(sent) << sent.error().message;
    const Json message = delivered_message(recipient);
    expect_sound_headers(message);
    ASSERT_EQ(message["parts"].size(), 1u);
    EXPECT_EQ(header_value(message, "Content-Type"), "text/plain; charset=\"utf-8\"");
    EXPECT_EQ(message["parts"][0]["charset"], "utf-8");
    EXPECT_EQ(message["parts"][0]["transfer_encoding"], c.encoding);
    std::string expected;
    for (char ch : c.body) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    // The server ends the message with a line break of its own.
    EXPECT_EQ(shared::base64_decode(message["parts"][0]["payload_base64"].get<std::string>()).value_or("?"),
              expected + "\r\n");
  }
}

// Each refusal, for good (5xx) or for now (4xx), comes back in the server's
// own words, and nothing arrives.
TEST(EmailThroughExim, RefusalsCarryTheServersReply) {
  REQUIRE_EXIM();
  struct Case {
    const char* name;
    std::size_t body_bytes;
    bool with_attachment;
    const char* text;  // the failure text, from its start
    const char* recipient_start = "buyer";
  };
  const Case cases[] = {
      // A mailbox busy for now refuses the recipient.
      {"a recipient refused for now", 1u << 10, false,
       "the mail server answered: 451 4.2.1 Mailbox busy: try again later", "busy"},

      // Declared with MAIL FROM, refused before any data is sent.
      {"over the declared limit", 7u << 20, false,
       "the mail server answered: 552 Message size exceeds maximum permitted"},
      {"over the declared limit, with an attachment", 1u << 10, true,
       "the mail server answered: 552 Message size exceeds maximum permitted"},
      // Within it, refused after the data.
      {"over the mailbox's room", 5u << 20, false,
       "the mail server answered: 552 5.2.2 Mailbox full: the message is over 4 MiB"},
      {"just within the mailbox's room", (4u << 20) - 2000, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recipient = unique_recipient(c.recipient_start);
    auto request = exim_request(recipient, false);
    request.body = std::string(c.body_bytes, 'a');
    for (std::size_t at = 900; at < request.body.size(); at += 900) request.body[at] = '\n';
    if (c.with_attachment) {
      request.attachment = shared::base64_encode(std::string(7u << 20, 'p'));
      request.attachmentName = "big.pdf";
    }
    auto sent = send_smtp_email_blocking(request, exim_options());
    if (!c.text) {
      ASSERT_TRUE(sent) << sent.error().message;
      EXPECT_EQ(delivered_message(recipient)["parts"].size(), 1u);
      continue;
    }
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, c.text);
    EXPECT_FALSE(delivered_file(recipient));
  }
}

TEST(EmailThroughExim, LoginAndSecurityModeFailuresSayWhatIsWrong) {
  REQUIRE_EXIM();
  const std::string recipient = unique_recipient();
  {
    SCOPED_TRACE("wrong password");
    auto request = exim_request(recipient, false);
    request.password = "a wrong secret";
    auto sent = send_smtp_email_blocking(request, exim_options());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "Login denied; the mail server answered: 535 Incorrect authentication data");
  }
  {
    SCOPED_TRACE("SSL on the STARTTLS port");
    auto request = exim_request(recipient, false);
    request.smtpAuth = "ssl";
    auto sent = send_smtp_email_blocking(request, exim_options());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message,
              "the server on port " + std::to_string(request.smtpPort) + " expects STARTTLS; choose STARTTLS");
    // Told by what the server sent, not by the TLS library's words.
    EXPECT_EQ(sent.error().kind, ErrorKind::plain_text_peer);
  }
  {
    SCOPED_TRACE("STARTTLS on the TLS port");
    auto request = exim_request(recipient, true);
    request.smtpAuth = "STARTTLS";
    auto sent = send_smtp_email_blocking(request, {exim_setting("VONTREL_EXIM_TEST_CA"), std::chrono::seconds(2)});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "the server on port " + std::to_string(request.smtpPort) +
                                        " sent no greeting; if it expects TLS from the first byte, choose SSL");
  }
  {
    SCOPED_TRACE("the server's certificate without its CA");
    auto sent = send_smtp_email_blocking(exim_request(recipient, false));
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("certificate"), std::string::npos) << sent.error().message;
  }
  EXPECT_FALSE(delivered_file(recipient));
}

}  // namespace
}  // namespace vontrel::output
