#include "mall_reporting/sftp_upload.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "mall_reporting/tenant_report_delivery.hpp"
#include "sftp_peer.hpp"
#include "shared/json_writer.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::mall_reporting {
namespace {

namespace fs = std::filesystem;
using testing::SftpPeer;
using testing::SftpPeerOptions;
using testing::TempFolder;

// A file that cannot be opened reads as an empty text, so the log can be asked for even when there
// is none.
std::string file_text_or_empty(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The server's folder, its key and log, and the known keys of this side,
// all in one temporary folder.
struct SftpFixture {
  // Declared first because root and known_keys are built from it; members are destroyed in
  // reverse, so it also outlives them.
  TempFolder temp{"tenant-sftp"};
  fs::path root = temp / "server";
  SftpKnownHostKeys known_keys{temp / "known/sftp-known-hosts.json"};

  SftpFixture() { fs::create_directories(root / "in/daily"); }
  // Port 0 lets the system choose a free port, read back with port(); a peer that must return at
  // an earlier address is given that port.
  SftpPeerOptions peer(const char* key = "host-key", std::uint16_t port = 0, bool sftp = true) {
    return {root, temp / key, temp / "server.log", "mall", "S3cret pw", port, sftp};
  }
  std::string log() const { return file_text_or_empty(temp / "server.log"); }
  SftpUpload upload(std::uint16_t port, std::string folder, std::string_view content) const {
    return {" sftp://sftp://127.0.0.1/ ", port, "mall", "S3cret pw", std::move(folder), "S001.txt", content};
  }
};

TEST(TenantReportDeliver, UploadsBySftpAndReplacesALongerFile) {
  SftpFixture fixture;
  SftpPeer server(fixture.peer());
  // The old file has 5000 bytes and the new content 20: without emptying the file first, 4980 of
  // the old bytes would remain after the report.
  testing::write_text(fixture.root / "in/daily/r.txt", std::string(5000, 'x'));
  const std::string content = "  H1|0.00\r\nH2|1.50\r\n";
  const fs::path out = fixture.temp / "export";
  // The backslashes and the trailing separator of remotePath are expected to come out as
  // "in/daily/r.txt" in the reply and in the server's log.
  Json body{{"reportType", "KLGCC"},
            {"exportFolder", out.string()},
            {"file", Json{{"name", "r.txt"}, {"content", content}}},
            {"transfer", Json{{"protocol", "SFTP"},
                              {"server", "127.0.0.1"},
                              {"port", server.port()},
                              {"username", "mall"},
                              {"password", "S3cret pw"},
                              {"remotePath", "in\\daily\\"},
                              {"archiveAfterUpload", true}}}};
  TenantReportOptions options;
  // A second object over the fixture's file, so the key recorded during the delivery can be read
  // back below.
  options.sftp_known_keys = std::make_shared<SftpKnownHostKeys>(fixture.known_keys.file());

  const TenantSubmitReply reply = tenant_report_deliver(body, options);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(shared::to_compact_json(reply.body),
            shared::to_compact_json(Json{{"ok", true},
                                         {"fileName", "r.txt"},
                                         {"localPath", (out / "r.txt").string()},
                                         {"remotePath", "in/daily/r.txt"},
                                         {"message", "KLGCC report uploaded to in/daily/r.txt"}}));
  EXPECT_EQ(testing::read_text(fixture.root / "in/daily/r.txt"), content);
  EXPECT_EQ(testing::read_text(out / "r.txt"), content);
  // Created, emptied and written: nothing else asked of the server.
  EXPECT_EQ(fixture.log(), fmt::format("password mall\nopen in/daily/r.txt {}\n", O_WRONLY | O_CREAT | O_TRUNC));
  const Json recorded = Json::parse(testing::read_text(fixture.known_keys.file()));
  // Stops the test on a wrong size, because the const operator[] used below does not check its
  // index.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["host"], "127.0.0.1");
  EXPECT_EQ(recorded[0]["port"], server.port());
  EXPECT_TRUE(recorded[0]["key"].get<std::string>().starts_with("ssh-rsa AAAA")) << recorded;
}

TEST(TenantSftpUpload, AnswersEachOutcome) {
  SftpFixture fixture;
  SftpPeer server(fixture.peer());
  // Same folder and key file as the other peer, but on its own port and without the sftp
  // subsystem: the login passes and the step after it fails.
  SftpPeer without_sftp(fixture.peer("host-key", 0, false));
  struct Case {
    const char* name;
    SftpUpload upload;
    std::string expected;  // the path, or the message (a "*" ends a prefix)
    const char* remote;    // file expected on the server, or nullptr
  };
  const auto with = [&](std::uint16_t port, std::string folder, std::string_view content) {
    return fixture.upload(port, std::move(folder), content);
  };
  SftpUpload wrong_password = with(server.port(), "in", "x");
  // The added blank makes the password wrong only if it is sent untrimmed, so this row fails
  // should the upload ever trim it.
  wrong_password.password = "S3cret pw ";
  SftpUpload capital_scheme = with(server.port(), "in", "x");
  // Only the lower-case scheme is stripped; this one stays part of the host text, and the
  // connection fails.
  capital_scheme.server = "SFTP://127.0.0.1";
  SftpUpload port_in_host = with(server.port(), "in", "x");
  port_in_host.server = fmt::format("127.0.0.1:{}", server.port());
  // The first two rows write the same file in the server's root: "/" joins without a doubled
  // slash, and the empty folder adds none. The second also replaces "A" with empty content.
  const std::vector<Case> cases = {
      {"folder /", with(server.port(), "/", "A"), "/S001.txt", "S001.txt"},
      {"no folder: the starting folder, empty content", with(server.port(), "", ""), "S001.txt", "S001.txt"},
      {"missing folder", with(server.port(), "nowhere", "x"), "SFTP create nowhere/S001.txt failed: *", nullptr},
      {"wrong password", wrong_password, "SFTP login was not accepted", nullptr},
      {"no sftp subsystem", with(without_sftp.port(), "in", "x"), "SFTP initialization failed: *", nullptr},
      {"upper-case scheme", capital_scheme, "SFTP connection failed: *", nullptr},
      {"port in the host text", port_in_host, "SFTP connection failed: *", nullptr},
  };
  for (const Case& c : cases) {
    const auto uploaded = tenant_sftp_upload(c.upload, fixture.known_keys);
    const std::string answer = uploaded ? *uploaded : uploaded.error().message;
    if (c.expected.ends_with('*')) {
      EXPECT_TRUE(answer.starts_with(c.expected.substr(0, c.expected.size() - 1))) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.expected) << c.name;
    }
    // Read back inside the loop, since a later row may overwrite the same file.
    if (c.remote != nullptr) {
      EXPECT_EQ(testing::read_text(fixture.root / c.remote), c.upload.content) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(fixture.root / "nowhere"));
}

TEST(TenantSftpUpload, RefusesAChangedServerKeyBeforeThePassword) {
  SftpFixture fixture;
  std::uint16_t port = 0;
  {
    // The block ends this peer before the next one starts, which frees the port for a server with
    // a different key.
    SftpPeer first(fixture.peer("first-key"));
    port = first.port();
    ASSERT_EQ(tenant_sftp_upload(fixture.upload(port, "in", "one"), fixture.known_keys), "in/S001.txt");
  }
  // The accepted upload logged its password line; left in place, it would make the search for
  // "password" below fail.
  fs::remove(fixture.temp / "server.log");
  {
    SftpPeer rekeyed(fixture.peer("second-key", port));
    const auto refused = tenant_sftp_upload(fixture.upload(port, "in", "two"), fixture.known_keys);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("SFTP connection failed: ")) << refused.error().message;
    // Holds as well if the refused session wrote no log at all, since a missing log reads as
    // empty.
    EXPECT_EQ(fixture.log().find("password"), std::string::npos) << fixture.log();
    EXPECT_EQ(testing::read_text(fixture.root / "in/S001.txt"), "one");
  }
  // The same key on another port is another server: recorded on its own.
  SftpPeer elsewhere(fixture.peer("second-key"));
  EXPECT_EQ(tenant_sftp_upload(fixture.upload(elsewhere.port(), "in", "three"), fixture.known_keys), "in/S001.txt");
  const Json recorded = Json::parse(testing::read_text(fixture.known_keys.file()));
  // One entry per port: the key refused on the first port was neither added nor put in place of
  // the recorded one.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["port"], port);
  EXPECT_EQ(recorded[1]["port"], elsewhere.port());
  EXPECT_NE(recorded[0]["key"], recorded[1]["key"]);
}

TEST(SftpKnownHostKeys, ChecksRecordsAndNeverOverwritesAnUnreadableRecord) {
  TempFolder temp("known-keys");
  // The folders a/b do not exist yet; recording the first key has to create them.
  SftpKnownHostKeys keys(temp / "a/b/known.json");
  EXPECT_TRUE(keys.check_or_record("mallhost", 22, "ssh-ed25519 AAAA1"));
  EXPECT_TRUE(keys.check_or_record("mallhost", 22, "ssh-ed25519 AAAA1"));
  EXPECT_FALSE(keys.check_or_record("mallhost", 22, "ssh-ed25519 AAAA2"));
  // The key type is part of the comparison: the same data under another type is refused.
  EXPECT_FALSE(keys.check_or_record("mallhost", 22, "ssh-rsa AAAA1"));
  EXPECT_TRUE(keys.check_or_record("MALLHOST", 22, "ssh-ed25519 AAAA2"));  // another host text
  EXPECT_TRUE(keys.check_or_record("mallhost", 2222, "ssh-ed25519 AAAA2"));
  // The three entries are mallhost:22, MALLHOST:22 and mallhost:2222; the repeated key and the two
  // refused ones add nothing.
  EXPECT_EQ(Json::parse(testing::read_text(temp / "a/b/known.json")).size(), 3u);

  testing::write_text(temp / "broken.json", "{not json");
  SftpKnownHostKeys broken(temp / "broken.json");
  // Refused even though no key is known for this host: starting a new record here would wipe out
  // whatever the file held.
  EXPECT_FALSE(broken.check_or_record("mallhost", 22, "ssh-ed25519 AAAA1"));
  EXPECT_EQ(testing::read_text(temp / "broken.json"), "{not json");
}

TEST(SftpKnownHostKeys, AFileUpToTheLimitIsReadAndOneByteMoreIsRefusedAndKept) {
  TempFolder temp("known-keys");
  const std::string entry = R"([{"host":"mallhost","port":22,"key":"ssh-ed25519 AAAA1"}])";
  for (const std::size_t size : {sftp_known_keys_limit, sftp_known_keys_limit + 1}) {
    SCOPED_TRACE(size);
    // The entry padded with white space to the size.
    const std::string text = entry + std::string(size - entry.size(), ' ');
    testing::write_text(temp / "known.json", text);
    SftpKnownHostKeys keys(temp / "known.json");
    // A changed key fails at both sizes, so the message is what tells a file that was read from
    // one that was too large.
    auto checked = keys.check_or_record("mallhost", 22, "ssh-ed25519 AAAA2");
    ASSERT_FALSE(checked) << "a changed key is refused either way";
    if (size <= sftp_known_keys_limit) {
      EXPECT_TRUE(checked.error().message.starts_with("the server's key differs")) << checked.error().message;
      EXPECT_TRUE(keys.check_or_record("mallhost", 22, "ssh-ed25519 AAAA1"));
    } else {
      const std::string file = (temp / "known.json").string();
      EXPECT_EQ(checked.error().message, fmt::format("Known server keys {} cannot be read: {} is larger than {} bytes",
                                                     file, file, sftp_known_keys_limit));
      EXPECT_EQ(testing::read_text(temp / "known.json"), text);
    }
  }
}

}  // namespace
}  // namespace vontrel::mall_reporting
