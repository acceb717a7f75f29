#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/connection_setup/connection_commands.hpp"
#include "accounting/connection_setup/dcf_books.hpp"
#include "accounting/connection_setup/server_ping.hpp"
#include "commands/test_support.hpp"

namespace vontrel::accounting::connection_setup {
namespace {

namespace fs = std::filesystem;

fs::path dcf_fixture(const char* name) { return fs::path(VONTREL_SOURCE_DIR) / "tests/fixtures/dcf" / name; }

TEST(DcfBooksRead, BooksOfEveryGroupInDocumentOrder) {
  auto reply = dcf_books_read(dcf_fixture("books.dcf"), "COUNTER-1");
  ASSERT_TRUE(reply) << reply.error().message;
  const Json expected = {
      {"computerName", "COUNTER-1"},
      {"books",
       {
           {{"server", "ACC-SERVER"},
            {"folder", "C:\\Morvek\\ArdenoAccounting\\DB"},
            {"database", "ACC-0001.FDB"},
            {"company", "Kedai Runcit Maju Sdn Bhd"},
            {"remark", "Main"},
            {"version", "236"}},
           {{"server", "ACC-SERVER"},
            {"folder", "C:\\Morvek\\ArdenoAccounting\\DB"},
            {"database", "ACC-0002.FDB"},
            {"company", "Kopitiam & Co"},
            {"remark", ""},
            {"version", ""}},
           {{"server", "192.168.1.20/3051"},
            {"folder", "D:\\Books"},
            {"database", "ACC-0100.FDB"},
            {"company", "Cawangan Ipoh"},
            {"remark", ""},
            {"version", "229"}},
       }},
  };
  EXPECT_EQ(*reply, expected);
  EXPECT_EQ(reply->dump().find("\"computerName\""), 1u) << "members in their fixed order";
}

TEST(DcfBooksRead, Refusals) {
  struct Case {
    const char* file;
    const char* expected_start;
  };
  const Case cases[] = {
      {"blank_books.dcf", "No account books found in the Ardeno Account DCF file."},
      {"doctype.dcf", "The Ardeno Account DCF file declares a document type"},
      {"broken.dcf", "The Ardeno Account DCF file is not valid XML: "},
      {"absent.dcf", "Cannot read the Ardeno Account DCF file "},
  };
  for (const auto& c : cases) {
    auto reply = dcf_books_read(dcf_fixture(c.file), "PC");
    ASSERT_FALSE(reply) << c.file;
    EXPECT_TRUE(reply.error().message.starts_with(c.expected_start)) << c.file << ": " << reply.error().message;
  }
}

TEST(PingHostCheck, CutsTheServerValueToItsHost) {
  struct Case {
    const char* server;
    const char* host;  // null: refused
  };
  const Case cases[] = {
      {"  https://acc-server.local:3051/db/path  ", "acc-server.local"},
      {"http://192.168.1.20", "192.168.1.20"},
      {"https://https://ACC_1", "ACC_1"},
      {"http://https://host", "https"},
      {"fe80::1", "fe80"},
      {"Server-01.lan_b", "Server-01.lan_b"},
      {"", nullptr},
      {"   ", nullptr},
      {"https://", nullptr},
      {":3051", nullptr},
      {"/db", nullptr},
      {"-c 5 host", nullptr},
      {"-host", nullptr},
      {"acc server", nullptr},
      {"host#1", nullptr},
      {"kedai\xC3\xA9", nullptr},
      {"[::1]", nullptr},
      {"host;rm", nullptr},
  };
  for (const auto& c : cases) {
    auto host = ping_host_check(c.server);
    if (c.host == nullptr) {
      ASSERT_FALSE(host) << c.server;
      EXPECT_EQ(host.error().message, invalid_host_text);
    } else {
      ASSERT_TRUE(host) << c.server;
      EXPECT_EQ(*host, c.host);
    }
  }
}

TEST(ServerPingRun, LoopbackAnswers) {
  auto output = server_ping_run("127.0.0.1");
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_NE(output->find("127.0.0.1"), std::string::npos) << *output;
  EXPECT_NE(output->find("1 received"), std::string::npos) << *output;
}

TEST(ServerPingRun, AnUnknownHostIsOutputNotFailure) {
  auto output = server_ping_run("no-such-host.invalid");
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_FALSE(output->empty());
}

class ConnectionCommands : public commands::testing::DispatcherFixture {
 protected:
  ConnectionCommands() : DispatcherFixture({command_bindings()}) {}
};

TEST_F(ConnectionCommands, DialogsAnswerNullWhenClosed) {
  for (const char* name : {"ardenoacc_read_dcf", "ardenoacc_select_database"}) {
    auto reply = call(name);
    ASSERT_TRUE(reply.ok) << name << ": " << reply.text;
    EXPECT_EQ(reply.text, "null") << name;
  }
  EXPECT_EQ(app.dialog.titles,
            (std::vector<std::string>{"Select Ardeno Account DCF File", "Select Ardeno Account Database"}));
}

TEST_F(ConnectionCommands, ChosenFilesAreRead) {
  app.dialog.choice = dcf_fixture("books.dcf");
  auto books = call("ardenoacc_read_dcf");
  ASSERT_TRUE(books.ok) << books.text;
  EXPECT_EQ(Json::parse(books.text)["books"].size(), 3u);

  app.dialog.choice = dcf_fixture("blank_books.dcf");
  auto none = call("ardenoacc_read_dcf");
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.text.find("No account books found in the Ardeno Account DCF file."), std::string::npos);

  app.dialog.choice = fs::path("/data/ACC-0001.FDB");
  auto picked = call("ardenoacc_select_database");
  ASSERT_TRUE(picked.ok);
  EXPECT_EQ(picked.text, "\"/data/ACC-0001.FDB\"");
}

TEST_F(ConnectionCommands, PingChecksItsArgumentFirst) {
  auto refused = call("ardenoacc_ping_server", {{"server", "-c 9 host"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, invalid_host_text);
  auto missing = call("ardenoacc_ping_server");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("server"), std::string::npos);
  auto answered = call("ardenoacc_ping_server", {{"server", "http://127.0.0.1:3051/x"}});
  ASSERT_TRUE(answered.ok) << answered.text;
  EXPECT_NE(answered.text.find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace vontrel::accounting::connection_setup
