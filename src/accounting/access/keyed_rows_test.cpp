#include "accounting/access/keyed_rows.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "firebird/firebird_test_database.hpp"
#include "firebird/forwarding_backend.hpp"
#include "testing/environment.hpp"

namespace vontrel::accounting {
namespace {

TEST(KeyedRows, KeysOncePerStatementAndValuesInTheirStandardForm) {
  std::vector<Row> rows;
  rows.push_back({{" code ", ColumnValue("A1\x01")}, {"Qty", ColumnValue(2.5)}, {"CODE", ColumnValue("A2")},
                  {"DESCRIPTION3", ColumnValue("7B5C727466315C616E736920486964757020536568617421207D")}});
  rows.push_back({{" code ", ColumnValue()}, {"Qty", ColumnValue(std::int64_t{3})}, {"CODE", ColumnValue("B2")},
                  {"DESCRIPTION3", ColumnValue()}});
  const KeyedRows standard = keyed_rows(rows);
  EXPECT_EQ(standard.keys, (std::vector<std::string>{"CODE", "QTY", "CODE", "DESCRIPTION3"}));
  // An object of the row holds the later of two equal keys.
  EXPECT_EQ(standard.column("CODE"), 2u);
  EXPECT_EQ(standard.column("QTY"), 1u);
  EXPECT_FALSE(standard.column("qty").has_value());
  ASSERT_EQ(standard.rows.size(), 2u);
  EXPECT_EQ(Json(standard.rows[0]).dump(),
            R"(["A1",2.5,"A2","7B5C727466315C616E736920486964757020536568617421207D"])");
  EXPECT_EQ(Json(standard.rows[1]).dump(), R"([null,3,"B2",null])");

  const KeyedRows noted = keyed_rows(rows, KeyedValues::item_note);
  EXPECT_EQ(noted.rows[0][3], "{\\rtf1\\ansi Hidup Sehat! }");
  EXPECT_EQ(noted.rows[1][3], "");

  const KeyedRows none = keyed_rows({});
  EXPECT_TRUE(none.keys.empty());
  EXPECT_FALSE(none.column("CODE").has_value());
}

// Rows fetched straight into their keyed form are the rows a query()
// answers, keyed afterwards: every value kind, a repeated key, the item
// note, on the native connection and through a backend that only answers
// whole row lists (a wrapper of the native one).
TEST(KeyedRowsFetch, SameKeysAndValuesAsTheFetchedRowsKeyed) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = testing::FirebirdTestDatabase::create({"schema.sql", "value_kinds.sql"});
  ASSERT_TRUE(db.has_value()) << db.error().message;
  struct Case {
    std::string sql;
    KeyedValues values;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM VALUE_KINDS ORDER BY ID", KeyedValues::standard},
      {"SELECT C_VARCHAR AS \" code \", ID, C_CHAR AS CODE, C_TEXT_BLOB AS DESCRIPTION3 FROM VALUE_KINDS ORDER BY ID",
       KeyedValues::item_note},
      {"SELECT CAST('7B5C727466315C616E736920486964757020536568617421207D' AS VARCHAR(80)) AS DESCRIPTION3, "
       "CAST(NULL AS VARCHAR(8)) AS DESCRIPTION FROM RDB$DATABASE",
       KeyedValues::item_note},
      {"SELECT CAST(CODE AS VARCHAR(160)) AS CODE, DOCKEY, LASTMODIFIED FROM ST_ITEM ORDER BY DOCKEY",
       KeyedValues::standard},
  };
  auto native = ardenoacc_connect(db->settings());
  ASSERT_TRUE(native.has_value()) << native.error().message;
  auto inner = ardenoacc_connect(db->settings());
  ASSERT_TRUE(inner.has_value()) << inner.error().message;
  Connection row_lists(std::make_unique<testing::ForwardingBackend>(std::move(*inner)));
  for (const Case& c : cases) {
    auto fetched = native->query(c.sql);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    ASSERT_FALSE(fetched->empty()) << c.sql;
    const KeyedRows expected = keyed_rows(*fetched, c.values);
    for (Connection* connection : {&*native, &row_lists}) {
      auto keyed = ardenoacc_query_keyed(*connection, c.sql, c.values);
      ASSERT_TRUE(keyed.has_value()) << keyed.error().message;
      EXPECT_EQ(keyed->keys, expected.keys) << c.sql;
      EXPECT_EQ(Json(keyed->rows).dump(), Json(expected.rows).dump()) << c.sql;
    }
  }
  // A statement without rows still names its columns on the native
  // connection; its failure mid-fetch keeps no row.
  auto empty = ardenoacc_query_keyed(*native, "SELECT ID, C_CHAR AS code FROM VALUE_KINDS WHERE ID < 0");
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_EQ(empty->keys, (std::vector<std::string>{"ID", "CODE"}));
  EXPECT_TRUE(empty->rows.empty());
  const std::string bad = "SELECT 'ok' AS A FROM RDB$DATABASE UNION ALL SELECT 'ab' || ASCII_CHAR(255) FROM RDB$DATABASE";
  auto failed = ardenoacc_query_keyed(*native, bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "error: Found column with an invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 2 | SQL: " +
                bad);
}

}  // namespace
}  // namespace vontrel::accounting
