/*
 * Checks how the studio finds its Firebird database, from settings text to an open connection. The
 * plain tests cover the INI reader and the order of candidate paths. The StudioFiles tests write
 * small settings files into a temporary folder and check which one is chosen and what error
 * follows when it names no database. StudioLookup builds on that folder with two real databases, a
 * registry and a customer's, and tells which one a connection reached by the tables it can see.
 * Its tests depend on rows being registered before customer_database_resolve is called.
 */
#include "accounting/studio/studio_database.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting::studio {
namespace {

namespace fs = std::filesystem;
using testing::FirebirdTestDatabase;

// Section and key match without regard to ASCII case, and blanks around the section name, key and
// value are dropped. The value runs from the first equals sign to the end of the line, so
// "database=a=b" gives "a=b". The first of two equal keys wins, and a missing key and an empty
// value both give an empty text.
TEST(IniValueGet, ReadsTheServerSectionOnly) {
  struct Case {
    const char* text;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"[Server]\r\nDatabase = 10.0.0.5/3051:C:/data/studio.fdb\r\n", "database", "10.0.0.5/3051:C:/data/studio.fdb"},
      {"[ server ]\nuser=ops\n", "USER", "ops"},
      {"[client]\ndatabase=x\n", "database", ""},
      {"[server]\ndatabase=a\n[client]\ndatabase=b\n", "database", "a"},
      {"[client]\ndatabase=b\n[server]\ndatabase=a\n", "database", "a"},
      {"[server]\n; database=comment\n# database=hash\ndatabase=real\n", "database", "real"},
      {"[server]\ndatabase=first\ndatabase=second\n", "database", "first"},
      {"[server]\nnovalue\ndatabase=a=b\n", "database", "a=b"},
      {"database=outside\n", "database", ""},
      {"[server]\npassword=\n", "password", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ini_value_get(c.text, c.key), c.expected) << c.text;
}

TEST(StudioSettingsCandidates, SourceFolderFirstThenResourceFolder) {
  // Each folder that is given adds two candidates, so both give 4, one gives 2 and none gives an
  // empty list. Path equality compares element by element, so the ".." must stay in the results as
  // written; normalising the paths would break these expectations.
  auto both = studio_settings_candidates(fs::path("/src/app"), fs::path("/res"));
  ASSERT_EQ(both.size(), 4u);
  EXPECT_EQ(both[0], fs::path("/src/app/../server/server.ini"));
  EXPECT_EQ(both[1], fs::path("/src/app/../static/corvane-server.ini"));
  EXPECT_EQ(both[2], fs::path("/res/static/corvane-server.ini"));
  EXPECT_EQ(both[3], fs::path("/res/corvane-server.ini"));
  EXPECT_EQ(studio_settings_candidates(std::nullopt, fs::path("/res")).size(), 2u);
  EXPECT_TRUE(studio_settings_candidates(std::nullopt, std::nullopt).empty());
}

class StudioFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and the process id keep the folder apart from those of other tests and of test
    // programs running at the same time.
    folder = fs::temp_directory_path() / fmt::format("vontrel-studio-{}-{}",
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                                     static_cast<long>(::getpid()));
    // A run that ended before TearDown may have left a folder under the same name, and its files
    // would change which candidates exist.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path path = folder / name;
    // Binary mode keeps the line ends and the byte count exact, which the size limit test relies
    // on. The stream is a temporary, so the file is flushed and closed by the end of this
    // statement, before a test reads it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path folder;
};

TEST_F(StudioFiles, FirstReadableCandidateWinsAndNamesItself) {
  // The byte 0xFF can't occur in UTF-8, so this file exists and opens but still doesn't count as
  // readable. The search has to pass over both it and the absent file before it reaches the good
  // one.
  const fs::path invalid = write("invalid.ini", std::string("[server]\ndatabase=\xff\n"));
  const fs::path good = write("good.ini", "[server]\ndatabase=h:/d.fdb\n");
  StudioServerSettings settings{{folder / "absent.ini", invalid, good}, ""};
  auto text = studio_settings_text(settings);
  EXPECT_EQ(text.label, good.string());
  EXPECT_EQ(ini_value_get(text.text, "database"), "h:/d.fdb");
}

// A settings file is read up to 64 KiB; a larger one does not count as
// readable and the next candidate stands in.
TEST_F(StudioFiles, ACandidateCountsUpToItsLimit) {
  const std::string lines = "[server]\ndatabase=h:/big.fdb\n";
  // The settings lines take 29 bytes, so 65507 newlines bring this file to exactly 65536 bytes,
  // and the next one gets 65508 to reach 65537. Blank lines don't alter the settings, which leaves
  // the size as the only difference between the two.
  const fs::path at_limit = write("at_limit.ini", lines + std::string(64 * 1024 - lines.size(), '\n'));
  const fs::path past_limit = write("past_limit.ini", lines + std::string(64 * 1024 + 1 - lines.size(), '\n'));
  const fs::path good = write("good.ini", "[server]\ndatabase=h:/d.fdb\n");
  EXPECT_EQ(studio_settings_text({{at_limit, good}, ""}).label, at_limit.string());
  auto text = studio_settings_text({{past_limit, good}, ""});
  EXPECT_EQ(text.label, good.string());
  EXPECT_EQ(ini_value_get(text.text, "database"), "h:/d.fdb");
}

TEST_F(StudioFiles, WithoutAFileTheFallbackSettingStandsIn) {
  // The fallback is a bare database string rather than INI text. What comes back is INI text built
  // around it, with SYSDBA as the user, so callers can read it with ini_value_get just like a
  // file.
  StudioServerSettings settings{{folder / "absent.ini"}, "srv/3051:/data/studio.fdb"};
  auto text = studio_settings_text(settings);
  EXPECT_EQ(text.label, embedded_settings_label);
  EXPECT_EQ(ini_value_get(text.text, "database"), "srv/3051:/data/studio.fdb");
  EXPECT_EQ(ini_value_get(text.text, "user"), "SYSDBA");
}

TEST_F(StudioFiles, MissingDatabaseIsNamedByTheFileEvenWhenALaterOneHasIt) {
  const fs::path first = write("first.ini", "[server]\nuser=ops\n");
  const fs::path second = write("second.ini", "[server]\ndatabase=h:/d.fdb\n");
  // The file is chosen by being readable, before its content is judged. first.ini is readable and
  // so settles the choice; its missing database is an error and does not send the search on to
  // second.ini, although that one has the key.
  auto connection = customer_database_resolve({{first, second}, ""}, {}, {});
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message, "Missing [server] database in " + first.string());
}

TEST_F(StudioFiles, NoBuiltInStudioServer) {
  // An empty fallback still counts as the embedded settings, only without a database, so the
  // message carries the embedded label instead of a file name.
  auto connection = customer_database_resolve({{folder / "absent.ini"}, ""}, {}, {});
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message, "Missing [server] database in embedded static/corvane-server.ini");
}

TEST_F(StudioFiles, UnsupportedConnectionModeKeepsOnlyTheMessage) {
  HeaderList headers;
  headers.add("x-ardenoacc-db-in", "9");
  // There are no candidates and no fallback here, so reading the settings would end in the missing
  // database message. Getting the mode message instead shows that the headers are judged first.
  auto connection = customer_database_resolve({{}, ""}, headers, {});
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message, "Unsupported Ardeno Accounting database connection mode.");
}

// The studio server (a database holding the CUSTOMER registry) and one
// customer database, both on the test Firebird server.
class StudioLookup : public StudioFiles {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because write() below needs the folder to exist.
    StudioFiles::SetUp();
    VONTREL_REQUIRE_FIREBIRD();
    auto server = FirebirdTestDatabase::create({"studio_server.sql"});
    ASSERT_TRUE(server) << server.error().message;
    studio_server.emplace(std::move(*server));
    auto customer = FirebirdTestDatabase::create({"schema.sql"});
    ASSERT_TRUE(customer) << customer.error().message;
    customer_db.emplace(std::move(*customer));
    login.password = testing::firebird_test_password();
    // The file leaves out the password, so login.password has to supply it when the studio server
    // is opened.
    settings_file = write("corvane-server.ini",
                          fmt::format("[server]\ndatabase={}\nuser=SYSDBA\n",
                                      testing::firebird_test_database_string(studio_server->path())));
  }

  void register_customer(const std::string& product, const std::string& file, const std::string& url,
                         const std::string& user) const {
    auto ran =
        studio_server->run_isql(fmt::format("INSERT INTO CUSTOMER VALUES ('{}', '{}', '{}', '{}', '{}'); COMMIT;",
                                            product, file, url, user, testing::firebird_test_password()));
    ASSERT_TRUE(ran) << ran.error().message;
  }

  // Which database the connection reached: the registry lives only in the
  // studio server's, ST_ITEM only in the customer's.
  static bool has_table(Connection& connection, const char* table) {
    auto rows = connection.query(fmt::format("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='{}'", table));
    // A relation name is unique, so the count is 1 or 0. A failed query also gives false.
    return rows && !rows->empty() && *rows->front().at(0).value.integer() == 1;
  }

  HeaderList product_headers(const std::string& product) const {
    HeaderList headers;
    headers.add("corvane_productid", product);
    return headers;
  }

  // Both stay empty until SetUp fills them, since creating a database can fail and is checked
  // there.
  std::optional<FirebirdTestDatabase> studio_server;
  std::optional<FirebirdTestDatabase> customer_db;
  AccountingLoginDefaults login;
  fs::path settings_file;
};

TEST_F(StudioLookup, WithoutAProductTheStudioServerItselfIsOpened) {
  auto connection = customer_database_resolve({{settings_file}, ""}, {}, login);
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_TRUE(has_table(*connection, "CUSTOMER"));
}

TEST_F(StudioLookup, ConnectionHeadersWinAndNoSettingsFileIsRead) {
  // This file names no database, so reading it would make the call fail. A successful connection
  // therefore proves that the headers alone were enough.
  const fs::path broken = write("broken.ini", "[server]\nuser=ops\n");
  HeaderList headers;
  headers.add("x-ardenoacc-db-in", "2");
  headers.add("x-ardenoacc-server-ip", testing::firebird_test_server());
  headers.add("x-ardenoacc-db-filename", customer_db->path());
  headers.add("x-ardenoacc-fb-user", "SYSDBA");
  auto connection = customer_database_resolve({{broken}, ""}, headers, login);
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_TRUE(has_table(*connection, "ST_ITEM"));
}

TEST_F(StudioLookup, RegisteredProductOpensItsDatabase) {
  // A server written with a colon and a file written with backslashes, as
  // the registry holds them for counters on Windows.
  std::string backslashed = customer_db->path();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // The user is left empty on purpose: the registered database must still open, with the user name
  // coming from elsewhere.
  register_customer("P-1", backslashed,
                    fmt::format("{}:{}", testing::firebird_test_host(), testing::firebird_test_port()), "");
  auto connection = customer_database_resolve({{settings_file}, ""}, product_headers("P-1"), login);
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_TRUE(has_table(*connection, "ST_ITEM"));
  EXPECT_FALSE(has_table(*connection, "CUSTOMER"));
}

TEST_F(StudioLookup, RegisteredProductWithoutServerOrWithTrailingColons) {
  // Without a server the file name is the whole database string.
  register_customer("P-2", testing::firebird_test_database_string(customer_db->path()), "", "SYSDBA");
  // The two colons after the server must be cut off before the file name is joined to it, or the
  // database string would not open.
  register_customer("P-4", customer_db->path(), testing::firebird_test_server() + "::", "SYSDBA");
  for (const char* product : {"P-2", "P-4"}) {
    auto connection = customer_database_resolve({{settings_file}, ""}, product_headers(product), login);
    ASSERT_TRUE(connection) << product << ": " << connection.error().message;
    EXPECT_TRUE(has_table(*connection, "ST_ITEM"));
  }
}

TEST_F(StudioLookup, RegistryFailures) {
  // A file name of blanks only must count as none, so the row is found but the lookup stops before
  // connecting to a customer database.
  register_customer("P-3", "  ", "127.0.0.1", "");
  struct Case {
    const char* product;
    std::string expected;
  };
  const Case cases[] = {
      {"P-404", "Customer database was not found for product ID P-404."},
      {"P-3", "Customer P-3 has no Firebird database filename."},
  };
  for (const auto& c : cases) {
    auto connection = customer_database_resolve({{settings_file}, ""}, product_headers(c.product), login);
    ASSERT_FALSE(connection) << c.product;
    EXPECT_EQ(connection.error().message, c.expected);
  }
}

TEST_F(StudioLookup, RegistryQueryFailureNamesTheProduct) {
  // With the table gone the studio server still opens, which moves the failure to the registry
  // query itself. Only the start of the message is compared, because the rest is the database's
  // own text.
  auto dropped = studio_server->run_isql("DROP TABLE CUSTOMER; COMMIT;");
  ASSERT_TRUE(dropped) << dropped.error().message;
  auto connection = customer_database_resolve({{settings_file}, ""}, product_headers("P-1"), login);
  ASSERT_FALSE(connection);
  EXPECT_TRUE(connection.error().message.starts_with("Failed to resolve customer database for product P-1: "))
      << connection.error().message;
}

}  // namespace
}  // namespace vontrel::accounting::studio
