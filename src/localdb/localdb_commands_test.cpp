#include "localdb/localdb_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "commands/test_support.hpp"
#include "localdb/command_bindings.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using commands::InvokeReply;
using commands::testing::ok;
using commands::testing::Probe;
using commands::testing::rejected;

// The name a restore keeps the previous main database under.
const std::regex dated_main_name(R"(vontrel-0001-[0-9]{8}\.sqlite)");

const std::string sqlite_header_json = "[83,81,76,105,116,101,32,102,111,114,109,97,116,32,51,0";

// Every test starts with a LocalDb of its own: the active path in a folder
// of its own, no database file, no connection and no migration session.
class LocalDbCommands : public commands::testing::DispatcherFixture {
 protected:
  LocalDbCommands() : DispatcherFixture({command_bindings()}) { state.add(local_db_); }

  void SetUp() override { dbtest::start_with_database_at(local_db_, main_path()); }

  fs::path main_path() const { return folder_ / "vontrel-0001.sqlite"; }
  std::string quoted(const fs::path& path) const { return shared::json_quote(path.string()); }

  InvokeReply from_window(const std::string& window, const std::string& name, Json payload) {
    Probe probe(name, std::move(payload));
    probe.request.window_label = window;
    return call(probe);
  }
  InvokeReply migration(const std::string& window, Json req) {
    return from_window(window, "pos_db_migration", {{"req", std::move(req)}});
  }
  InvokeReply sql(const std::string& command, const std::string& text, Json params = nullptr) {
    Json req = {{"sql", text}};
    if (!params.is_null()) req["params"] = std::move(params);
    return call(command, {{"req", std::move(req)}});
  }

  dbtest::TempFolder folder_;
  LocalDb local_db_{folder_.path()};
};

TEST_F(LocalDbCommands, InitCreatesTheDatabaseOnceFromTheBlankTemplate) {
  EXPECT_EQ(call("pos_db_exists"), ok(R"({"exists":false,"path":)" + quoted(main_path()) + R"(,"sizeBytes":0})"));

  EXPECT_EQ(
      call("pos_db_init", {{"req", Json::object()}}),
      ok(R"({"ok":true,"path":)" + quoted(main_path()) +
         R"(,"existed":false,"companions":"none","companionsReason":"","companionsKept":null,"recordTrouble":null})"));
  auto bytes = dbtest::read_bytes(main_path());
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), std::string("SQLite format 3\0", 16));

  // An existing file is never replaced, whatever the request carries.
  EXPECT_EQ(
      call("pos_db_init", {{"req", {{"initialData", {1, 2, 3}}}}}),
      ok(R"({"ok":true,"path":)" + quoted(main_path()) +
         R"(,"existed":true,"companions":"none","companionsReason":"","companionsKept":null,"recordTrouble":null})"));
  EXPECT_EQ(dbtest::read_bytes(main_path()), bytes);

  EXPECT_EQ(call("pos_db_exists"), ok(R"({"exists":true,"path":)" + quoted(main_path()) + R"(,"sizeBytes":)" +
                                      std::to_string(bytes.size()) + "}"));
}

TEST_F(LocalDbCommands, InitRefusals) {
  const std::string not_sqlite = "not a database at all, just text";
  Json text_bytes = Json::array();
  for (unsigned char c : not_sqlite) text_bytes.push_back(c);
  EXPECT_EQ(call("pos_db_init", {{"req", {{"initialData", text_bytes}}}}),
            rejected("Not a valid SQLite database file."));
  EXPECT_FALSE(fs::exists(main_path()));

  EXPECT_EQ(call("pos_db_init", {{"req", {{"initialData", {83, 256}}}}}),
            rejected("invalid args `req` for command `pos_db_init`: invalid value: integer `256`, expected u8"));
  EXPECT_EQ(call("pos_db_init", Json::object()),
            rejected("invalid args `req` for command `pos_db_init`: command pos_db_init missing required key req"));

  // The window is read before "req": a call from outside a window is
  // refused with the shell's text alone.
  Probe probe("pos_db_init", Json::object());
  probe.request.window_label.reset();
  EXPECT_EQ(call(probe), rejected("current webview is not a WebviewWindow"));
}

TEST_F(LocalDbCommands, QueryAndExecuteRoundTrip) {
  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
  InvokeReply created = sql("pos_db_execute",
                            "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, s TEXT, r REAL, b BLOB)");
  EXPECT_TRUE(created.ok && created.text.starts_with(R"({"ok":true,"changes":)")) << created.text;
  EXPECT_EQ(sql("pos_db_execute", "INSERT INTO t (n, s, r, b) VALUES (?, ?, ?, x'00ff')", {1, "x", 2.5}),
            ok(R"({"ok":true,"changes":1,"lastInsertRowid":1})"));
  EXPECT_EQ(sql("pos_db_query", "SELECT n, s, r, b, 9e999 AS inf FROM t WHERE id = ?", {1}),
            ok(R"({"columns":["n","s","r","b","inf"],"rows":[{"n":1,"s":"x","r":2.5,"b":[0,255],"inf":null}]})"));
  EXPECT_EQ(sql("pos_db_query", "SELECT 1 AS a, 2 AS a"), ok(R"({"columns":["a","a"],"rows":[{"a":2}]})"));
  EXPECT_EQ(sql("pos_db_query", "SELECT * FROM t WHERE id > 5"), ok(R"({"columns":["id","n","s","r","b"],"rows":[]})"));

  const std::string two = "SELECT ?1, ?2";
  EXPECT_EQ(sql("pos_db_query", two, {1}),
            rejected("SQLite query failed: Wrong number of parameters passed to query. Got 1, needed 2; SQL: " + two));

  EXPECT_EQ(call("pos_db_query", {{"req", {{"params", Json::array()}}}}),
            rejected("invalid args `req` for command `pos_db_query`: missing field `sql`"));
  EXPECT_EQ(call("pos_db_execute", {{"req", "SELECT 1"}}),
            rejected("invalid args `req` for command `pos_db_execute`: invalid type: string \"SELECT 1\", "
                     "expected struct PosDbSqlRequest"));
}

// The shop's folder moved away, or moved and another put in its place,
// while the program runs with the shop open: the next init, and an opening
// of the shop's path, say so in words with where the open file is now and
// make nothing at the old path. The saves through the open connection say
// the same words in both journal modes (SQLite reaches the journal and the
// log by the path's name), until the folder is back. Nothing saved is lost.
TEST_F(LocalDbCommands, AFolderMovedWhileTheProgramRunsIsSaidAndNothingIsMadeAtTheOldPath) {
  const fs::path folder = folder_.path();
  const fs::path moved = folder.native() + "-moved";
  const fs::path moved_file = moved / main_path().filename();
  // A case that stops half-way leaves the folder moved: it goes with the test.
  struct Gone {
    fs::path folder;
    ~Gone() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } gone{moved};
  const std::string said = "The shop's folder was moved or replaced while the program ran";
  struct Case {
    const char* name;
    bool replaced;
    bool wal;
  };
  const Case cases[] = {{"moved away", false, true},
                        {"replaced by a copy", true, true},
                        {"moved away in the templates' journal mode", false, false},
                        {"replaced by a copy in the templates' journal mode", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
    ASSERT_TRUE(sql("pos_db_execute", c.wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE").ok);
    ASSERT_TRUE(sql("pos_db_execute", "CREATE TABLE IF NOT EXISTS sale (n INTEGER)").ok);
    for (int n = 1; n <= 30; ++n) ASSERT_TRUE(sql("pos_db_execute", "INSERT INTO sale (n) VALUES (?)", {n}).ok);
    fs::rename(folder, moved);
    std::vector<std::uint8_t> copy;
    if (c.replaced) {
      fs::create_directory(folder);
      fs::copy_file(moved_file, main_path());
      copy = dbtest::read_bytes(main_path());
    }
    for (InvokeReply answer : {call("pos_db_init", {{"req", Json::object()}}),
                               call("open_pos_db_once", {{"req", {{"path", main_path().string()}}}})}) {
      EXPECT_FALSE(answer.ok) << answer.text;
      EXPECT_NE(answer.text.find(said), std::string::npos) << answer.text;
      EXPECT_NE(answer.text.find("it is now " + moved_file.string()), std::string::npos) << answer.text;
      EXPECT_EQ(fs::exists(folder), c.replaced);
      if (c.replaced) EXPECT_EQ(dbtest::read_bytes(main_path()), copy);
    }
    for (int twice = 0; twice < 2; ++twice) {
      InvokeReply refused = sql("pos_db_execute", "INSERT INTO sale (n) VALUES (?)", {31});
      EXPECT_FALSE(refused.ok);
      EXPECT_NE(refused.text.find(said), std::string::npos) << refused.text;
      EXPECT_EQ(fs::exists(folder), c.replaced);
      if (c.replaced) EXPECT_EQ(dbtest::read_bytes(main_path()), copy);
    }
    fs::remove_all(folder);
    fs::rename(moved, folder);
    for (int n = 31; n <= 40; ++n) ASSERT_TRUE(sql("pos_db_execute", "INSERT INTO sale (n) VALUES (?)", {n}).ok);
    EXPECT_EQ(sql("pos_db_query", "SELECT count(*) AS n FROM sale"), ok(R"({"columns":["n"],"rows":[{"n":40}]})"));
    ASSERT_TRUE(pos_db_close(local_db_));
    EXPECT_EQ(dbtest::query_text(main_path(), "SELECT count(*) || ' ' || sum(n) FROM sale"), "40 820");
    ASSERT_TRUE(sql("pos_db_execute", "DROP TABLE sale").ok);
  }
}

TEST_F(LocalDbCommands, MigrationSessionBelongsToOneWindow) {
  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);

  InvokeReply begun = migration("main", {{"action", "begin"}, {"version", "13"}});
  ASSERT_TRUE(begun.ok) << begun.text;
  const std::string token = Json::parse(begun.text).at("token").get<std::string>();
  EXPECT_NE(token.find('-'), std::string::npos);

  EXPECT_EQ(migration("second", {{"action", "begin"}, {"version", "13"}}),
            rejected("A startup migration is already running in another window"));
  EXPECT_EQ(migration("second", {{"action", "execute"}, {"token", token}, {"sql", "CREATE TABLE x (a)"}}),
            rejected("Startup migration belongs to another window"));
  EXPECT_EQ(from_window("second", "pos_db_init", {{"req", Json::object()}}),
            rejected("A startup migration is running in another window"));
  EXPECT_EQ(migration("main", {{"action", "execute"}, {"token", "1-2"}, {"sql", "CREATE TABLE x (a)"}}),
            rejected("Invalid startup migration token"));

  EXPECT_EQ(migration("main", {{"action", "execute"}, {"token", token}, {"sql", "CREATE TABLE m (a)"}}),
            ok(R"({"ok":true,"changes":0,"lastInsertRowid":0})"));
  EXPECT_EQ(migration("main", {{"action", "commit"}, {"token", token}}), ok(R"({"ok":true})"));

  EXPECT_EQ(migration("second", {{"action", "begin"}, {"version", "13"}}), ok(R"({"token":null})"));
  EXPECT_EQ(sql("pos_db_query", "SELECT version FROM _vontrel_startup"),
            ok(R"({"columns":["version"],"rows":[{"version":"13"}]})"));

  EXPECT_EQ(migration("main", Json::object()),
            rejected("invalid args `req` for command `pos_db_migration`: missing field `action`"));
  Probe outside("pos_db_migration", {{"req", {{"action", "begin"}}}});
  outside.request.window_label.reset();
  EXPECT_EQ(call(outside), rejected("current webview is not a WebviewWindow"));
}

TEST_F(LocalDbCommands, OpenAnotherDatabaseForThisRun) {
  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
  const fs::path other = folder_ / "other.db";
  {
    auto db = open_test_connection(other.native());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE only_here (a); INSERT INTO only_here VALUES (7);"));
  }
  const fs::path text_file = folder_ / "notes.txt";
  dbtest::write_text(text_file, "this is not a database file at all");

  EXPECT_EQ(call("open_pos_db_once", {{"req", {{"path", text_file.string()}}}}),
            rejected("Not a valid SQLite database file."));

  // A blank path asks the user; a closed dialog changes nothing.
  app.dialog.choice.reset();
  EXPECT_EQ(call("open_pos_db_once", {{"req", {{"path", "   "}}}}), ok(R"({"ok":false,"path":""})"));
  EXPECT_EQ(app.dialog.titles, std::vector<std::string>{"Open Vontrel Database (This Time Only)"});
  EXPECT_EQ(pos_db_path(local_db_), main_path());

  EXPECT_EQ(call("open_pos_db_once", {{"req", {{"path", other.string()}}}}),
            ok(R"({"ok":true,"path":)" + quoted(other) + "}"));
  EXPECT_EQ(pos_db_path(local_db_), other);
  EXPECT_EQ(get_pos_db_path(local_db_, true), main_path().native());
  EXPECT_EQ(sql("pos_db_query", "SELECT a FROM only_here"), ok(R"({"columns":["a"],"rows":[{"a":7}]})"));
}

TEST_F(LocalDbCommands, ExportAnswersTheDatabaseBytesAndLeavesNoFileBehind) {
  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
  ASSERT_TRUE(sql("pos_db_execute", "CREATE TABLE exported (a); INSERT INTO exported VALUES ('kept')").ok);
  const auto before = std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator());

  InvokeReply reply = call("pos_db_export");
  ASSERT_TRUE(reply.ok) << reply.text.substr(0, 200);
  EXPECT_TRUE(reply.text.starts_with(R"({"ok":true,"data":)" + sqlite_header_json + ",")) << reply.text.substr(0, 80);

  // The bytes are a whole database holding the row.
  std::vector<std::uint8_t> bytes = Json::parse(reply.text).at("data").get<std::vector<std::uint8_t>>();
  const fs::path copy = folder_ / "copy.sqlite";
  {
    std::ofstream out(copy, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(dbtest::query_text(copy, "SELECT a FROM exported"), "kept");
  fs::remove(copy);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), before);
}

TEST_F(LocalDbCommands, CheckAnswersItsFindings) {
  InvokeReply missing = call("pos_db_check");
  ASSERT_TRUE(missing.ok) << missing.text;
  Json findings = Json::parse(missing.text);
  EXPECT_EQ(findings.at("ok"), false);
  EXPECT_EQ(findings.at("path"), main_path().string());
  EXPECT_EQ(findings.at("messages").size(), 1u);

  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
  EXPECT_EQ(call("pos_db_check"), ok(R"({"ok":true,"path":)" + quoted(main_path()) + R"(,"messages":["ok"]})"));
}

TEST_F(LocalDbCommands, DeleteIsRefusedWhileAnotherConnectionHoldsTheFile) {
  EXPECT_EQ(call("pos_db_delete"), ok(R"({"ok":true,"path":)" + quoted(main_path()) + "}"));

  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
  {
    auto other = open_test_connection(main_path().native());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE; CREATE TABLE held (a);"));
    InvokeReply refused = call("pos_db_delete");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("The database file " + main_path().string() + " is in use by another"))
        << refused.text;
    EXPECT_TRUE(fs::exists(main_path()));
    ASSERT_TRUE(other->exec("ROLLBACK;"));
  }
  EXPECT_EQ(call("pos_db_delete"), ok(R"({"ok":true,"path":)" + quoted(main_path()) + "}"));
  EXPECT_FALSE(fs::exists(main_path()));
  EXPECT_EQ(call("pos_db_exists"), ok(R"({"exists":false,"path":)" + quoted(main_path()) + R"(,"sizeBytes":0})"));
}

TEST_F(LocalDbCommands, BlankTemplateBytes) {
  InvokeReply reply = call("pos_db_blank_template");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_TRUE(reply.text.starts_with(sqlite_header_json + ",")) << reply.text.substr(0, 80);
}

TEST_F(LocalDbCommands, LoadStaticPutsATemplateInPlaceOfTheDatabase) {
  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
  ASSERT_TRUE(sql("pos_db_execute", "CREATE TABLE before_load (a)").ok);
  EXPECT_EQ(sql("pos_db_query", "SELECT COUNT(*) AS n FROM st_item"), ok(R"({"columns":["n"],"rows":[{"n":0}]})"));

  EXPECT_EQ(
      call("pos_db_load_static", {{"req", {{"filename", "demo_database.sqlite"}}}}),
      ok(R"({"ok":true,"path":)" + quoted(main_path()) +
         R"(,"existed":true,"companions":"none","companionsReason":"","companionsKept":null,"recordTrouble":null})"));
  // The shared connection now reads the demo records; the previous file was
  // kept under a dated name beside it.
  InvokeReply items = sql("pos_db_query", "SELECT COUNT(*) > 0 AS filled FROM st_item");
  EXPECT_EQ(items, ok(R"({"columns":["filled"],"rows":[{"filled":1}]})"));
  EXPECT_FALSE(sql("pos_db_query", "SELECT * FROM before_load").ok);
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    if (std::regex_match(entry.path().filename().string(), dated_main_name)) {
      ++kept;
      EXPECT_EQ(dbtest::query_text(entry.path(), "SELECT COUNT(*) FROM before_load"), "0");
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(LocalDbCommands, LoadStaticRefusalsLeaveTheDatabaseAlone) {
  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
  const auto bytes = dbtest::read_bytes(main_path());
  struct Case {
    Json payload;
    std::string text;
  } cases[] = {
      {{{"req", {{"filename", "a/b.sqlite"}}}}, "Invalid SQLite template filename."},
      {{{"req", {{"filename", "..\\x.sqlite"}}}}, "Invalid SQLite template filename."},
      {{{"req", {{"filename", "Blank_Database.sqlite"}}}}, "SQLite template not found: Blank_Database.sqlite"},
      {{{"req", Json::object()}}, "invalid args `req` for command `pos_db_load_static`: missing field `filename`"},
      {{{"req", {{"filename", 7}}}},
       "invalid args `req` for command `pos_db_load_static`: invalid type: integer `7`, expected a string"},
      {Json::object(),
       "invalid args `req` for command `pos_db_load_static`: command pos_db_load_static missing required key req"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("pos_db_load_static", c.payload), rejected(c.text)) << c.payload.dump();
  }
  EXPECT_EQ(dbtest::read_bytes(main_path()), bytes);
  for (const auto& entry : fs::directory_iterator(folder_.path()))
    EXPECT_FALSE(std::regex_match(entry.path().filename().string(), dated_main_name)) << entry.path();
}

TEST_F(LocalDbCommands, ProductImageStorageArguments) {
  EXPECT_EQ(call("pos_db_set_product_image_storage", Json::object()),
            rejected("invalid args `enabled` for command `pos_db_set_product_image_storage`: command "
                     "pos_db_set_product_image_storage missing required key enabled"));
  EXPECT_EQ(call("pos_db_set_product_image_storage", {{"enabled", 1}}),
            rejected("invalid args `enabled` for command `pos_db_set_product_image_storage`: "
                     "invalid type: integer `1`, expected a boolean"));
}

TEST_F(LocalDbCommands, DatabaseCommandsRefuseForeignPages) {
  for (std::string name : {"pos_db_query", "pos_db_execute", "pos_db_init", "pos_db_migration", "pos_db_exists",
                           "open_pos_db_once", "pos_db_blank_template", "pos_db_set_product_image_storage",
                           "pos_db_export", "pos_db_delete", "pos_db_check", "pos_db_load_static"}) {
    EXPECT_EQ(call(name, {{"req", {{"sql", "DELETE FROM t"}}}}, "http://127.0.0.1:3718"),
              rejected("Command " + name + " is only available to the program's own pages"));
  }
  EXPECT_FALSE(fs::exists(main_path()));
}

}  // namespace
}  // namespace vontrel::localdb
