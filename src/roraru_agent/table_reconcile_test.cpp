/*
 * Checks the reconcile, the table read-back and the key text against SQLite databases made for the
 * purpose. Each reconcile case fills a fresh items table by its own SQL, passes its incoming text
 * through sent_rows into reconcile_roraru_rows, and is judged by the whole table read back, or by
 * the exact error text. The reconcile cases therefore rest on read_table_rows being right, which a
 * test of its own covers value by value.
 */
#include "roraru_agent/table_reconcile.hpp"

#include <gtest/gtest.h>

#include "localdb/test_connection.hpp"
#include "records/json_text.hpp"
#include "roraru_agent/downsync.hpp"
#include "testing/temp_folder.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// A database of its own with one small table, filled by the case's SQL.
struct ReconcileDb {
  // Declared before db, so the connection is destroyed first and the folder holding its file
  // outlives it.
  testing::TempFolder folder{"reconcile"};
  localdb::Connection db;

  explicit ReconcileDb(const std::string& sql) {
    auto opened = localdb::open_test_connection((folder.path() / "t.sqlite").string());
    EXPECT_TRUE(opened.has_value());
    db = std::move(*opened);
    // The column types shape the expected texts: a 5 put into code is stored as the text "5", and
    // a 1 put into qty comes back as 1.0.
    auto done = db.exec("CREATE TABLE items (code TEXT, name TEXT, qty REAL);" + sql);
    EXPECT_TRUE(done.has_value()) << done.error().message;
  }

  // A failed read gives an empty string, which matches no expected result, since even an empty
  // table reads as "[]".
  std::string rows() {
    auto read = read_table_rows(db, "items");
    EXPECT_TRUE(read.has_value());
    return read ? roraru_payload_text(*read) : std::string();
  }
};

TEST(ReconcileRoraruTable, StoredRowsEndUpAsTheIncomingRows) {
  struct Case {
    const char* name;
    const char* stored;    // SQL run first
    const char* incoming;  // the rows
    const char* key;
    const char* result;  // the table after, or the error text
    bool fails = false;
  };
  // Members a row does not name keep their stored values, which is why qty stays 1.0 in many
  // results. The key is only compared, not rewritten: " A1 " and the stored " A1" both trim to
  // "A1", so the row gets its new name and keeps " A1". An empty list is a valid order to delete
  // everything, while a list with rows but not one usable key is an error, so malformed rows
  // cannot empty the table.
  const Case cases[] = {
      {"an empty list deletes every row", "INSERT INTO items VALUES ('A','a',1),(NULL,'n',2)", "[]", "code", "[]"},
      {"rows without usable keys", "INSERT INTO items VALUES ('A','a',1)",
       R"([7,{"name":"x"},{"code":null},{"code":"  "}])", "code",
       "items sync returned rows without usable reconciliation keys", true},
      {"the later of two rows with one key wins", "", R"([{"code":"A","name":"first"},{"code":"A","name":"second"}])",
       "code", R"([{"code":"A","name":"second","qty":null}])"},
      {"a padded key matches a padded stored key by the trimmed text", "INSERT INTO items VALUES (' A1','old',1)",
       R"([{"code":" A1 ","name":"new"}])", "code", R"([{"code":" A1","name":"new","qty":1.0}])"},
      {"a number key matches the stored number's text", "INSERT INTO items VALUES (5,'old',1)",
       R"([{"code":5,"name":"new"}])", "code", R"([{"code":"5","name":"new","qty":1.0}])"},
      {"a REAL stored key 2.0 reads as 2", "INSERT INTO items VALUES ('x',NULL,2.0)", R"([{"qty":"2","name":"two"}])",
       "qty", R"([{"code":"x","name":"two","qty":2.0}])"},
      {"a key-only row is inserted when missing and left alone otherwise", "INSERT INTO items VALUES ('A','kept',1)",
       R"([{"code":"A"},{"code":"B"}])", "code",
       R"([{"code":"A","name":"kept","qty":1.0},{"code":"B","name":null,"qty":null}])"},
      {"stale rows go, a NULL key and a padded key among them",
       "INSERT INTO items VALUES (NULL,'null',1),(' B7 ','b7',2),('C','c',3)", R"([{"code":"C","name":"c2"}])", "code",
       R"([{"code":"C","name":"c2","qty":3.0}])"},
      {"rows of several member lists each write their own members", "INSERT INTO items VALUES ('A','a',1),('B','b',2)",
       R"([{"code":"A","name":"a2"},{"code":"B","qty":5},{"code":"C","name":"c","qty":3},{"code":"D"},{"code":"E","name":"e"}])",
       "code",
       R"([{"code":"A","name":"a2","qty":1.0},{"code":"B","name":"b","qty":5.0},{"code":"C","name":"c","qty":3.0},)"
       R"({"code":"D","name":null,"qty":null},{"code":"E","name":"e","qty":null}])"},
      {"stale keys with quotes, reverse solidi and letters beyond ASCII go together",
       R"(INSERT INTO items VALUES ('a"b','q',1),('c\d','r',2),('é ','s',3),(' keep','k',4),(7,'n',5))",
       R"([{"code":"keep"}])", "code", R"([{"code":" keep","name":"k","qty":4.0}])"},
      {"an unsafe member in a later row ends the reconcile", "",
       R"([{"code":"A","name":"a"},{"code":"B","na me":"b"}])", "code", "unsafe snapshot identifier: na me", true},
      {"member names match columns without regard to case", "", R"([{"CODE":"A","Name":"x"}])", "code",
       R"([{"code":"A","name":"x","qty":null}])"},
      {"an unsafe member name", "INSERT INTO items VALUES ('A','a',1)", R"([{"code":"A","item-name":"x"}])", "code",
       "unsafe snapshot identifier: item-name", true},
      {"an unsafe table is refused before anything", "", "[]", "code", "unsafe snapshot identifier: it ems", true},
      {"an unsafe key column", "", "[]", "co;de", "unsafe snapshot identifier: co;de", true},
      {"a member that names no column", "INSERT INTO items VALUES ('A','a',1)", R"([{"code":"A","colour":"red"}])",
       "code", "update items: no such column: colour", true},
      {"the rowid is no member to write", "INSERT INTO items VALUES ('A','a',1)", R"([{"code":"A","rowid":99}])",
       "code", "update items: no such column: rowid", true},
      {"a key column the table lacks", "INSERT INTO items VALUES ('A','a',1)", R"([{"sku":"A"}])", "sku",
       "insert items: no such column: sku", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReconcileDb target(c.stored);
    // The table is picked by the case's name: renaming that case would send it to items, where an
    // empty list succeeds and the expected error does not come.
    const std::string table = std::string(c.name).starts_with("an unsafe table") ? "it ems" : "items";
    // The rows as a data set's table is received, each read from its text.
    ASSERT_TRUE(records::check_json_text(c.incoming).has_value());
    // of_checked relies on the check just made. The rows are views into the case's text, a literal
    // that outlives the reconcile.
    const auto rows = sent_rows(records::JsonPlace::of_checked(c.incoming));
    ASSERT_TRUE(rows.has_value());
    auto done = reconcile_roraru_rows(target.db, table, *rows, c.key);
    if (c.fails) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().message, c.result);
    } else {
      ASSERT_TRUE(done.has_value()) << done.error().message;
      // Comparing the whole table catches stale rows left behind as well as wrong values. It also
      // fixes the row order: updated rows keep their place and inserted ones follow.
      EXPECT_EQ(target.rows(), c.result);
    }
  }
}

TEST(ReadTableRows, StorageClassesBecomeJsonValues) {
  // The cast keeps the bytes 41 ff as text; ff is not valid UTF-8, so the name reads as "A" and
  // U+FFFD. 1e999 overflows to infinity and reads as null. The BLOB stays a BLOB in a TEXT column
  // and becomes [1,255], while 3 is stored there as "3".
  ReconcileDb target("INSERT INTO items VALUES (x'01ff', CAST(x'41ff' AS TEXT), 1e999), (NULL, 'é', -0.5), (3, '', 2)");
  EXPECT_EQ(target.rows(),
            "[{\"code\":[1,255],\"name\":\"A\xef\xbf\xbd\",\"qty\":null},"
            "{\"code\":null,\"name\":\"\xc3\xa9\",\"qty\":-0.5},{\"code\":\"3\",\"name\":\"\",\"qty\":2.0}]");
  // The table's name appears twice in the message: once as the reader's own context and once in
  // SQLite's text.
  auto missing = read_table_rows(target.db, "missing_table");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "prepare missing_table: no such table: missing_table");
}

TEST(JsonKeyText, KeysOfEveryKindOfValue) {
  // Keys come from the parsed value, not from its spelling: 1e16 gives "1e+16", and the blank
  // inside [1, "a"] is gone. The doubled reverse solidi leave JSON escapes for the reader to
  // decode, so the no-break space and the tab are real characters when the trim removes them.
  const std::pair<const char*, const char*> cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"5", "5"},
      {"-2.5", "-2.5"},
      {"1e16", "1e+16"},
      {"\"\\u00a0 A1 \\t\"", "A1"},
      {"[1, \"a\"]", "[1,\"a\"]"},
      {"{\"b\": {}}", "{\"b\":{}}"},
  };
  for (const auto& [value, key] : cases) {
    auto parsed = records::read_json_text(value);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(json_key_text(*parsed), std::optional<std::string>(key)) << value;
  }
  // Null gives no key at all rather than the text "null", so it stays distinct from a string that
  // spells it.
  EXPECT_EQ(json_key_text(Json(nullptr)), std::nullopt);
}

}  // namespace
}  // namespace vontrel::roraru_agent
