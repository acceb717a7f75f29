/*
 * Runs the file delivery against temporary folders and checks both the reply and what is left on
 * disk. The first tests need no server and cover refused names, written files and missing
 * settings. The later ones upload to an FTP server on loopback that serves a folder of the test,
 * so the received files can be read directly. The last test enters through tenant_sales_submit to
 * show that a file report type ends up here.
 */
#include "mall_reporting/tenant_report_delivery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "mall_reporting/tenant_sales_submit.hpp"
#include "platform/core/process.hpp"
#include "loopback_peer.hpp"
#include "shared/json_writer.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::mall_reporting {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The rule is the same on every platform, so "\" and a drive prefix are refused even where the
// file system would allow them in a name.
TEST(IsBareFileName, RefusesAnythingButAPlainName) {
  struct Case {
    const char* text;
    bool bare;
  };
  // A blank inside a name is fine, as in "S 001.txt"; a name made only of blanks is not.
  const Case cases[] = {
      {"r.txt", true}, {"S 001.txt", true},  {"", false},           {"   ", false},     {".", false},
      {"..", false},   {"out/r.txt", false}, {"out\\r.txt", false}, {"C:r.txt", false}, {"/r.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_bare_file_name(c.text), c.bare) << c.text;
}

// A body without a "transfer" member, which means export only. Name and content are Json values so
// that a case can pass something other than text, such as the number 12.5.
Json file_body(const fs::path& folder, Json name, Json content) {
  return Json{{"reportType", "Paradigm"},
              {"exportFolder", folder.string()},
              {"file", Json{{"name", std::move(name)}, {"content", std::move(content)}}}};
}

// Delivery without a reachable server: what is refused, what is written
// and what is answered.
TEST(TenantReportDeliver, WritesTheFileAndAnswers) {
  // One request with its reply and the file it must leave behind. The folder is written as a
  // placeholder because each case gets its own.
  struct Case {
    const char* name;
    Json body;             // "{dir}" in exportFolder is the test's folder
    std::string expected;  // compact reply; "{dir}" replaced; a final "*" ends a prefix
    const char* written;   // file expected in the folder, or nullptr for nothing written
    std::string content;
  };
  // The leading blanks, the CRLF pairs and the final line break would each reveal trimming or a
  // conversion of line ends.
  const std::string content = "  H1,0.00\r\nH2,1.50\r\n";
  // A null transfer leaves the member out altogether, and does not send it as null.
  const auto body_with = [&](Json transfer) {
    // Two levels that do not exist yet, so the success cases also show that missing folders are
    // created.
    Json body = file_body("{dir}/out/sub", "r.txt", content);
    if (!transfer.is_null()) body["transfer"] = std::move(transfer);
    return body;
  };
  const std::string exported =
      R"({"ok":true,"fileName":"r.txt","localPath":"{dir}/out/sub/r.txt","remotePath":"","message":"Paradigm report exported to {dir}/out/sub/r.txt"})";
  // Carries no fileName, unlike the failures after the name check, because the name itself may be
  // what was refused.
  const std::string invalid = R"({"ok":false,"error":"Invalid tenant export folder or file name"})";
  // Rows with a file name in the fourth place expect the file even where the reply is a failure:
  // missing settings or an absent server do not undo the export.
  const std::vector<Case> cases = {
      {"blank folder", file_body("   ", "r.txt", "x"), invalid, nullptr, ""},
      {"no file member", Json{{"reportType", "Paradigm"}, {"exportFolder", "{dir}/out/sub"}}, invalid, nullptr, ""},
      {"name ..", file_body("{dir}/out/sub", "..", "x"), invalid, nullptr, ""},
      {"name with /", file_body("{dir}/out/sub", "out/r.txt", "x"), invalid, nullptr, ""},
      {"name with \\", file_body("{dir}/out/sub", "out\\r.txt", "x"), invalid, nullptr, ""},
      {"drive-relative name", file_body("{dir}/out/sub", "C:r.txt", "x"), invalid, nullptr, ""},
      {"no transfer, folder created, content byte-exact", body_with(nullptr), exported, "r.txt", content},
      {"name trimmed", file_body("{dir}/out/sub", "  r.txt ", content), exported, "r.txt", content},
      {"ftps uploads nothing", body_with(Json{{"protocol", "ftps"}, {"server", "127.0.0.1"}}), exported, "r.txt",
       content},
      {"FTP in capitals with an empty password",
       body_with(Json{{"protocol", "FTP"}, {"server", "127.0.0.1"}, {"username", "u"}, {"password", ""}}),
       R"({"ok":false,"fileName":"r.txt","error":"Missing FTP settings"})", "r.txt", content},
      {"ftp without server", body_with(Json{{"protocol", "ftp"}, {"username", "u"}, {"password", "p"}}),
       R"({"ok":false,"fileName":"r.txt","error":"Missing FTP settings"})", "r.txt", content},
      {"sftp without password", body_with(Json{{"protocol", "sftp"}, {"server", "h"}, {"username", "u"}}),
       R"({"ok":false,"fileName":"r.txt","error":"Missing SFTP settings"})", "r.txt", content},
      {"sftp to a server that is not there, the file stays",
       body_with(
           Json{{"protocol", "sftp"}, {"server", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"password", "p"}}),
       R"({"ok":false,"fileName":"r.txt","error":"SFTP connection failed: *)", "r.txt", content},
      {"content a number", file_body("{dir}/out/sub", "r.txt", 12.5), exported, "r.txt", "12.5"},
  };
  for (const Case& c : cases) {
    TempFolder temp("tenant-report");
    const std::string dir = temp.path().string();
    std::string text = shared::to_compact_json(c.body);
    // Replaces the placeholder in the JSON text, wherever it occurs, before the text is parsed
    // again; 5 is the length of "{dir}". The loop ends because the folder's own path does not
    // contain that text.
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    const TenantSubmitReply reply = tenant_report_deliver(Json::parse(text));
    std::string expected = c.expected;
    for (std::size_t at; (at = expected.find("{dir}")) != std::string::npos;) expected.replace(at, 5, dir);
    // Holds for the refused cases as well: the failure is told by "ok" in the body, not by the
    // status.
    EXPECT_EQ(reply.status, 200) << c.name;
    const std::string answer = shared::to_compact_json(reply.body);
    // The "*" is cut off before comparing. It stands for text that comes from the connection
    // attempt and can differ between systems.
    if (expected.ends_with('*')) {
      EXPECT_TRUE(answer.starts_with(expected.substr(0, expected.size() - 1))) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, expected) << c.name;
    }
    if (c.written == nullptr) {
      // Not even the folder may exist, so a refused request has to be turned down before anything
      // is created.
      EXPECT_FALSE(fs::exists(temp / "out")) << c.name;
    } else {
      // Compared with the exact content, including in the cases where the upload failed.
      EXPECT_EQ(testing::read_text(temp / "out/sub" / c.written), c.content) << c.name;
    }
  }
}

// A regular file sits where a folder of the path is needed, so creating the folder fails. The name
// had already passed its check, which is why the reply contains it.
TEST(TenantReportDeliver, ExportFolderThatCannotBeMadeIsReported) {
  TempFolder temp("tenant-report");
  testing::write_text(temp / "blocker", "a file where the folder should be");
  const auto reply = tenant_report_deliver(file_body(temp / "blocker" / "out", "r.txt", "x"));
  EXPECT_EQ(reply.body["ok"], false);
  EXPECT_EQ(reply.body["fileName"], "r.txt");
  // Only the start is fixed, as the rest is the message of the operating system.
  EXPECT_TRUE(reply.body["error"].get<std::string>().starts_with("Create tenant export folder failed: "))
      << reply.body["error"];
}

// pyftpdlib on loopback serving one folder.
class RealFtpServer {
 public:
  // User name and password must match those in ftp_body, or each upload would fail at the login.
  explicit RealFtpServer(const fs::path& root) : peer_({VONTREL_FTP_PEER_SCRIPT, root.string(), "mall", "S3cret pw"}) {}
  std::uint16_t port() const { return peer_.port(); }

 private:
  testing::LoopbackPeer peer_;
};

// A request for an FTP upload to the loopback server. The archive flag is a Json value so that a
// test can send something that is not a boolean.
Json ftp_body(const fs::path& folder, std::uint16_t port, const char* name, const std::string& content,
              const char* remote, Json archive) {
  Json body = file_body(folder, name, content);
  body["transfer"] = Json{{"protocol", "ftp"},
                          {"server", "127.0.0.1"},
                          {"port", port},
                          {"username", "mall"},
                          {"password", "S3cret pw"},
                          {"remotePath", remote},
                          {"archiveAfterUpload", std::move(archive)}};
  return body;
}

// Covers the whole path of an upload: written, sent, moved into "Sent". It then checks when
// archiving must not happen.
TEST(TenantReportDeliver, UploadsToARealFtpServerAndArchives) {
  TempFolder temp("tenant-ftp");
  fs::create_directories(temp / "server/in/daily");
  RealFtpServer server(temp / "server");
  const std::string content = "  H1,0.00\r\nH2,1.50\r\n";
  const fs::path out = temp / "export";
  fs::create_directories(out / "Sent");
  // An older report of the same name, and longer, so a copy that was overwritten without being cut
  // would still show its tail.
  testing::write_text(out / "Sent/r.txt", "an older copy, longer than the new one");

  const auto reply = tenant_report_deliver(ftp_body(out, server.port(), "r.txt", content, "\\in\\daily\\", true));
  EXPECT_EQ(shared::to_compact_json(reply.body),
            shared::to_compact_json(Json{{"ok", true},
                                         {"fileName", "r.txt"},
                                         {"localPath", (out / "Sent/r.txt").string()},
                                         {"remotePath", "/in/daily/r.txt"},
                                         {"message", "Paradigm report uploaded to /in/daily/r.txt"}}));
  EXPECT_EQ(testing::read_text(temp / "server/in/daily/r.txt"), content);
  EXPECT_EQ(testing::read_text(out / "Sent/r.txt"), content);
  // Together with the check above, this shows that the report was moved and not copied.
  EXPECT_FALSE(fs::exists(out / "r.txt"));

  // Archiving only on a JSON true; an empty file is stored empty.
  for (const Json& archive : {Json("true"), Json(1)}) {
    const auto kept = tenant_report_deliver(ftp_body(out, server.port(), "e.txt", "", "", archive));
    EXPECT_EQ(kept.body["ok"], true) << kept.body;
    EXPECT_EQ(kept.body["localPath"], (out / "e.txt").string());
    // With no remote folder, the remote path is just the file name.
    EXPECT_EQ(kept.body["remotePath"], "e.txt");
    EXPECT_TRUE(fs::exists(temp / "server/e.txt"));
    EXPECT_EQ(fs::file_size(temp / "server/e.txt"), 0u);
  }

  // A folder the server refuses: the file stays in the export folder.
  const auto refused = tenant_report_deliver(ftp_body(out, server.port(), "m.txt", content, "missing", true));
  EXPECT_EQ(refused.body["ok"], false);
  EXPECT_TRUE(refused.body["error"].get<std::string>().starts_with("FTP CWD failed: 550")) << refused.body;
  // The error text reaches the caller, so the password must not appear in it.
  EXPECT_EQ(refused.body["error"].get<std::string>().find("S3cret"), std::string::npos);
  EXPECT_EQ(testing::read_text(out / "m.txt"), content);
  // The missing folder is reported and not created on the server.
  EXPECT_FALSE(fs::exists(temp / "server/missing"));
}

// Line breaks in the values of the transfer would reach the server as
// commands of their own (here a DELE of a file already on the server).
TEST(TenantReportDeliver, ValuesCannotAddFtpCommands) {
  TempFolder temp("tenant-ftp-lines");
  fs::create_directories(temp / "server/in");
  testing::write_text(temp / "server/keep.txt", "already on the server");
  RealFtpServer server(temp / "server");
  const fs::path out = temp / "export";
  struct Case {
    const char* field;
    const char* value;
    const char* expected;
  };
  // The third row uses a bare line feed with no carriage return, which has to be refused as well.
  const Case cases[] = {
      {"password", "S3cret pw\r\nDELE keep.txt", "FTP password contains a control character"},
      {"remotePath", "in\r\nDELE ../keep.txt", "FTP remote folder contains a control character"},
      {"remotePath", "in/\nDELE ../keep.txt\n", "FTP remote folder contains a control character"},
  };
  for (const Case& c : cases) {
    Json body = ftp_body(out, server.port(), "r.txt", "x", "in", false);
    // Overwrites a single field of an otherwise working request, so the refusal can come only from
    // that value.
    body["transfer"][c.field] = c.value;
    const auto reply = tenant_report_deliver(body);
    EXPECT_EQ(reply.body["ok"], false) << c.value;
    EXPECT_EQ(reply.body["error"], c.expected) << reply.body;
    EXPECT_EQ(testing::read_text(temp / "server/keep.txt"), "already on the server") << c.value;
    // The report itself must not arrive either: the request is refused as a whole, not sent with
    // the value shortened.
    EXPECT_FALSE(fs::exists(temp / "server/in/r.txt")) << c.value;
  }
  // A name with a line break has no separator and so passes the file name check, which means a
  // later step has to stop it. The test asks only for a failure and an untouched keep.txt, not for
  // a certain message.
  const auto named = tenant_report_deliver(ftp_body(out, server.port(), "r.txt\r\nDELE keep.txt", "x", "", false));
  EXPECT_EQ(named.body["ok"], false) << named.body;
  EXPECT_EQ(testing::read_text(temp / "server/keep.txt"), "already on the server");
}

// A file report type reaches the delivery through the dispatcher.
TEST(TenantReportDeliver, DispatcherSendsFileReportTypesHere) {
  TempFolder temp("tenant-dispatch");
  Json body = file_body(temp.path(), "r.txt", "x\r\n");
  // file_body sets "Paradigm"; this test uses another type to show that the dispatcher passes it
  // on too.
  body["reportType"] = "KLGCC";
  // The settings are left at their defaults, because writing a file needs no service address.
  const TenantSubmitServices services{[]() -> Result<MallServiceSettings> { return MallServiceSettings{}; },
                                      platform::system_wall_clock()};
  const auto reply = tenant_sales_submit(body, services);
  // The report type appears in the message as it was sent, which shows that the reply came from
  // the file delivery.
  EXPECT_EQ(reply.body["message"], "KLGCC report exported to " + (temp / "r.txt").string()) << reply.body;
  EXPECT_EQ(testing::read_text(temp / "r.txt"), "x\r\n");
}

}  // namespace
}  // namespace vontrel::mall_reporting
