/*
 * Checks the FTP upload end to end against a scripted server on loopback, comparing the outcome,
 * the exact commands the server received and the bytes it stored. A script lists the server's
 * answers in the order the client asks for them: greeting, USER, PASS, TYPE, one per CWD, PASV,
 * two for STOR, then QUIT. A change in the client's command order therefore shifts every later
 * answer and shows up in the command lists. Other tests cover path and host cleaning, time and
 * size bounds, and values refused before connecting.
 */
#include "mall_reporting/ftp_upload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_ftp_server.hpp"

namespace vontrel::mall_reporting {
namespace {

using testing::ScriptedFtpServer;

// The cases tell a root folder from a blank one: "/" keeps its slash in the result, while "" and "
// " give the bare name. Only the ends are trimmed and stripped.
TEST(RemoteFilePath, JoinsFolderAndName) {
  struct Case {
    const char* folder;
    const char* expected;
  };
  const Case cases[] = {
      {"outbox\\daily\\", "outbox/daily/r.txt"}, {"/", "/r.txt"}, {"", "r.txt"}, {"  ", "r.txt"},
      {" in/daily// ", "in/daily/r.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(remote_file_path(c.folder, "r.txt"), c.expected) << c.folder;
}

const std::string greeting = "220 ready\r\n";
// The answers to USER, PASS and TYPE I, in the order the client sends them.
const std::string login[] = {"331 password please\r\n", "230 logged in\r\n", "200 binary\r\n"};

// Builds a script up to the end of the login and appends the answers under test, so the first of
// these meets the first CWD, or PASV when the folder is blank.
std::vector<std::string> script_of(std::initializer_list<std::string> after_login, bool with_greeting = true) {
  std::vector<std::string> script;
  if (with_greeting) script.push_back(greeting);
  script.insert(script.end(), std::begin(login), std::end(login));
  script.insert(script.end(), after_login);
  return script;
}

// The braces fill FtpUpload by position, so they depend on its member order. The content is only a
// view: the caller's text must outlive the upload.
FtpUpload upload_to(const ScriptedFtpServer& server, const char* folder, std::string_view content) {
  return {"127.0.0.1", server.port(), "mall", "Secret pw", folder, "S001.txt", content};
}

// Answers a real server does not give, each with the commands the client
// sent and the outcome.
TEST(FtpUploadFile, ScriptedServerAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    const char* folder;
    std::string expected;  // the remote path, or the message
    bool ok;
    std::vector<std::string> commands;
  };
  // pasv_address would refuse the literal {pasv}, so the server has to put six numbers in its
  // place before it sends this line.
  const std::string pasv = "227 Entering Passive Mode ({pasv})\r\n";
  // The answers from PASV to the end: passive address, start of the transfer, its completion after
  // the data connection closes, and the reply to QUIT.
  const std::vector<std::string> stored_ok = {pasv, "150 go ahead\r\n", "226 stored\r\n", "221 bye\r\n"};
  const std::vector<std::string> full = {"USER mall", "PASS Secret pw", "TYPE I", "PASV", "STOR S001.txt", "QUIT"};
  // The head is taken by value, so the shared answer lists are left unchanged for the next case.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Each failing case stops its command list at the command whose answer was refused: no QUIT
  // follows. With a blank folder the script goes straight from TYPE to PASV, while "\in\daily\"
  // needs two more 250 answers for its two CWDs. The greeting case has a middle line without a
  // code, which must not end the reply. A missing answer to QUIT still counts as success.
  const std::vector<Case> cases = {
      {"multi-line greeting",
       with({"220-Welcome\r\n  to the mall\r\n220 ready\r\n"}, with({std::begin(login), std::end(login)}, stored_ok)),
       "", "S001.txt", true, full},
      {"greeting 421", {"421 too many users\r\n"}, "", "FTP welcome failed: 421 too many users", false, {}},
      {"USER 230 still sends PASS, then 503",
       {greeting, "230 no password needed\r\n", "503 bad sequence\r\n"},
       "",
       "FTP PASS failed: 503 bad sequence",
       false,
       {"USER mall", "PASS Secret pw"}},
      {"PASS answered 202",
       {greeting, "331 pw\r\n", "202 superfluous\r\n"},
       "",
       "FTP PASS failed: 202 superfluous",
       false,
       {"USER mall", "PASS Secret pw"}},
      {"folder walked piece by piece",
       with(script_of({"250 ok\r\n", "250 ok\r\n"}), stored_ok),
       "\\in\\daily\\",
       "/in/daily/S001.txt",
       true,
       {"USER mall", "PASS Secret pw", "TYPE I", "CWD in", "CWD daily", "PASV", "STOR S001.txt", "QUIT"}},
      {"CWD refused",
       script_of({"550 no such folder\r\n"}),
       "in",
       "FTP CWD failed: 550 no such folder",
       false,
       {"USER mall", "PASS Secret pw", "TYPE I", "CWD in"}},
      {"PASV without parentheses",
       script_of({"227 Entering Passive Mode 127,0,0,1,4,1\r\n"}),
       "",
       "Invalid FTP PASV response: 227 Entering Passive Mode 127,0,0,1,4,1",
       false,
       {"USER mall", "PASS Secret pw", "TYPE I", "PASV"}},
      {"PASV with five numbers",
       script_of({"227 Entering Passive Mode (127,0,0,1,4)\r\n"}),
       "",
       "Invalid FTP PASV response: 227 Entering Passive Mode (127,0,0,1,4)",
       false,
       {"USER mall", "PASS Secret pw", "TYPE I", "PASV"}},
      {"PASV with a word",
       script_of({"227 Entering Passive Mode (127,0,0,x,4,1)\r\n"}),
       "",
       "Invalid FTP PASV response: 227 Entering Passive Mode (127,0,0,x,4,1)",
       false,
       {"USER mall", "PASS Secret pw", "TYPE I", "PASV"}},
      {"STOR refused",
       script_of({pasv, "550 read-only\r\n"}),
       "",
       "FTP STOR failed: 550 read-only",
       false,
       {"USER mall", "PASS Secret pw", "TYPE I", "PASV", "STOR S001.txt"}},
      {"transfer ended with 451",
       script_of({pasv, "150 go ahead\r\n", "451 disk full\r\n"}),
       "",
       "FTP upload failed: 451 disk full",
       false,
       {"USER mall", "PASS Secret pw", "TYPE I", "PASV", "STOR S001.txt"}},
      {"close instead of the QUIT answer", script_of({pasv, "150 go ahead\r\n", "226 stored\r\n", "<close>"}), "",
       "S001.txt", true, full},
      {"server closes after USER", {greeting, "<close>"}, "", "FTP server closed the connection", false, {"USER mall"}},
      {"reply code not a number",
       {greeting, "2x0 what\r\n"},
       "",
       "Invalid FTP response: 2x0 what\r\n",
       false,
       {"USER mall"}},
  };
  for (const Case& c : cases) {
    ScriptedFtpServer server(c.script);
    const std::string content = "line 1\r\nline 2\r\n";
    FtpTimeLimits limits;
    // Shorter than the default of 90 seconds, so a script that falls out of step with the client
    // fails the test sooner.
    limits.control = std::chrono::seconds(10);
    const auto result = ftp_upload_file(upload_to(server, c.folder, content), limits);
    // An assertion, not an expectation: after a wrong outcome, comparing the text and commands
    // would tell little more.
    ASSERT_EQ(result.has_value(), c.ok) << c.name << ": " << (result ? *result : result.error().message);
    EXPECT_EQ(result ? *result : result.error().message, c.expected) << c.name;
    EXPECT_EQ(server.commands(), c.commands) << c.name;
    // Stored bytes are compared only after success, since several failing cases never reach the
    // transfer.
    if (c.ok) {
      EXPECT_EQ(server.stored(), content) << c.name;
    }
  }
}

// The data connection goes where the PASV answer says, not to the control
// connection's peer.
TEST(FtpUploadFile, DataConnectionGoesToTheAddressNamedByPasv) {
  ScriptedFtpServer server(
      script_of({"227 Entering Passive Mode ({pasv2})\r\n", "150 go\r\n", "226 ok\r\n", "221 bye\r\n"}));
  const auto result = ftp_upload_file(upload_to(server, "", ""));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(server.data_address(), "127.0.0.2");
  EXPECT_EQ(server.stored(), "");
}

TEST(FtpUploadFile, AReplyThatNeverComesEndsAtTheLimit) {
  // The login is answered, and the silence meets PASV, the first command after it when the folder
  // is blank.
  ScriptedFtpServer server(script_of({"<silent>"}));
  FtpTimeLimits limits;
  limits.control = std::chrono::milliseconds(300);
  const auto result = ftp_upload_file(upload_to(server, "", "x"), limits);
  ASSERT_FALSE(result.has_value());
  // Only the start of the text is fixed, because the reply's deadline and the socket's own failure
  // word the rest differently. The password, already sent by then, must not appear in it.
  EXPECT_TRUE(result.error().message.starts_with("FTP response failed: ")) << result.error().message;
  EXPECT_EQ(result.error().message.find("Secret pw"), std::string::npos);
}

// A reply that never ends, by size or by time, fails instead of growing or
// holding the thread: one cap and one deadline cover the whole reply.
TEST(FtpUploadFile, AReplyIsBoundedAsAWhole) {
  // An empty expected text marks the greeting that must be accepted.
  struct Case {
    const char* name;
    std::string greeting;
    std::string expected;
  };
  // Each line has 33 bytes, so 1,985 lines come to 65,505 and the next brings the total to 65,538,
  // past the cap of 65,536. No single line is too long; only their sum is.
  std::string many_lines;
  while (many_lines.size() < 4 * ftp_reply_max_bytes) many_lines += "220-the greeting goes on and on\r\n";
  // The first case breaks the cap inside one line, so read_line refuses it; the second breaks it
  // across lines, so the reply reader does. The last has a first line of 4 + 65,436 + 2 = 65,442
  // bytes and a closing line of 11, together 65,453, just under the cap.
  const std::vector<Case> cases = {
      {"a line without end", "220" + std::string(4 * ftp_reply_max_bytes, 'x') + "\r\n220 ready\r\n",
       "FTP response failed: reply line longer than 65536 bytes"},
      {"a greeting of endless lines", many_lines + "220 ready\r\n",
       "FTP response failed: reply longer than 65536 bytes"},
      {"a greeting that just fits", "220-" + std::string(ftp_reply_max_bytes - 100, 'x') + "\r\n220 ready\r\n", ""},
  };
  for (const Case& c : cases) {
    ScriptedFtpServer server({c.greeting, "<close>"});
    FtpTimeLimits limits;
    limits.control = std::chrono::seconds(30);
    const auto result = ftp_upload_file(upload_to(server, "", "x"), limits);
    ASSERT_FALSE(result.has_value()) << c.name;
    // An accepted greeting shows in what follows: the client sends USER and then meets the
    // scripted close. A refused one must leave the command list empty.
    if (c.expected.empty()) {
      EXPECT_EQ(result.error().message, "FTP server closed the connection") << c.name;
      EXPECT_EQ(server.commands(), std::vector<std::string>{"USER mall"}) << c.name;
    } else {
      EXPECT_EQ(result.error().message, c.expected) << c.name;
      EXPECT_EQ(server.commands(), std::vector<std::string>{}) << c.name;
    }
  }
}

TEST(FtpUploadFile, LinesOfAReplyShareOneDeadline) {
  // Each look at the clock finds 40 s gone: the third line of the greeting
  // is read past its 90 s, although no single line took long.
  ScriptedFtpServer server({"220-one\r\n220-two\r\n220-three\r\n220 ready\r\n", "<close>"});
  FtpTimeLimits limits;
  std::chrono::steady_clock::time_point clock{};
  // The first look gives 40 s and sets the deadline at 130 s. The looks before lines one and two
  // give 80 s and 120 s, leaving 50 s and 10 s; the look before line three gives 160 s and fails.
  // The lambda changes the local clock by reference, so that clock must outlive the upload.
  limits.now = [&clock] { return clock += std::chrono::seconds(40); };
  const auto result = ftp_upload_file(upload_to(server, "", "x"), limits);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "FTP response failed: no complete reply within 90 seconds");
  EXPECT_EQ(server.commands(), std::vector<std::string>{});
}

// A value with a line break would add commands of its own; nothing at all is
// sent for it.
TEST(FtpUploadFile, ControlCharactersInValuesAreRefusedBeforeConnecting) {
  // Each edit spoils one field of an otherwise valid upload, so the expected text also proves
  // which field was named.
  struct Case {
    void (*edit)(FtpUpload&);
    const char* expected;
  };
  // CR, LF, tab, NUL and DEL are each refused, even a lone LF at the end. The NUL case passes its
  // length of 9, because a string built from the literal alone would stop after "S001".
  const Case cases[] = {
      {[](FtpUpload& u) { u.username = "mall\r\nDELE a.txt"; }, "FTP user name contains a control character"},
      {[](FtpUpload& u) { u.password = "pw\r\nDELE a.txt"; }, "FTP password contains a control character"},
      {[](FtpUpload& u) { u.password = "pw\n"; }, "FTP password contains a control character"},
      {[](FtpUpload& u) { u.remote_folder = "in\rDELE a.txt"; }, "FTP remote folder contains a control character"},
      {[](FtpUpload& u) { u.remote_folder = "in\tout"; }, "FTP remote folder contains a control character"},
      {[](FtpUpload& u) { u.file_name = "S001.txt\nDELE a.txt"; }, "FTP file name contains a control character"},
      {[](FtpUpload& u) { u.file_name = std::string("S001\0.txt", 9); }, "FTP file name contains a control character"},
      {[](FtpUpload& u) { u.file_name = "S001\x7f.txt"; }, "FTP file name contains a control character"},
  };
  for (const Case& c : cases) {
    // Port 1 on loopback: any attempt to connect would fail with another text.
    FtpUpload upload{"127.0.0.1", 1, "mall", "Secret pw", "in", "S001.txt", "x"};
    c.edit(upload);
    const auto result = ftp_upload_file(upload);
    ASSERT_FALSE(result.has_value()) << c.expected;
    EXPECT_EQ(result.error().message, c.expected);
  }
}

TEST(FtpUploadFile, ServerTextIsCleanedButNeverSplit) {
  struct Case {
    const char* server;
    bool connects;
  };
  // One script, good for a single session, serves all the cases: only the first text yields a
  // usable host, and the others fail before they reach the server.
  ScriptedFtpServer server(
      script_of({"227 Entering Passive Mode ({pasv})\r\n", "150 go\r\n", "226 ok\r\n", "221 bye\r\n"}));
  // The scheme is matched in its exact letter case and the port is not split off, so the last two
  // texts go to the host lookup whole and fail there.
  const Case cases[] = {
      {"  ftp://ftp://127.0.0.1// ", true},
      {"FTP://127.0.0.1", false},
      {"127.0.0.1:21", false},
  };
  for (const Case& c : cases) {
    FtpUpload upload = upload_to(server, "", "x");
    upload.server = c.server;
    FtpTimeLimits limits;
    // Bounds the lookup of the two unusable host names.
    limits.connect = std::chrono::seconds(5);
    const auto result = ftp_upload_file(upload, limits);
    if (c.connects) {
      EXPECT_TRUE(result.has_value()) << c.server << ": " << result.error().message;
    } else {
      // Must stop the test here, as reading the error of a successful result on the next line
      // would be undefined.
      ASSERT_FALSE(result.has_value()) << c.server;
      EXPECT_TRUE(result.error().message.starts_with("FTP connection failed: ")) << result.error().message;
    }
  }
}

}  // namespace
}  // namespace vontrel::mall_reporting
