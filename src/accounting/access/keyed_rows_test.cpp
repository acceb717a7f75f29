#include "accounting/access/keyed_rows.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/access/rows.hpp"
#include "shared/json_writer.hpp"

#include "firebird/firebird_test_database.hpp"
#include "firebird/forwarding_backend.hpp"
#include "testing/environment.hpp"

namespace vontrel::accounting {
namespace {

// A row's values as a compact JSON array.
std::string row_text(const KeyedRows& keyed, std::size_t index) {
  std::string out = "[";
  for (const KeyedCell& cell : keyed.row(index)) {
    if (out.size() > 1) out += ',';
    keyed.append_json(out, cell);
  }
  return out + "]";
}

std::string all_rows_text(const KeyedRows& keyed) {
  std::string out;
  for (std::size_t i = 0; i < keyed.size(); ++i) out += row_text(keyed, i) + "\n";
  return out;
}

TEST(KeyedRows, KeysOncePerStatementAndValuesInTheirStandardForm) {
  std::vector<Row> rows;
  rows.push_back({{" code ", ColumnValue("A1\x01")},
                  {"Qty", ColumnValue(2.5)},
                  {"CODE", ColumnValue("A2")},
                  {"DESCRIPTION3", ColumnValue("7B5C727466315C616E736920486964757020536568617421207D")}});
  rows.push_back({{" code ", ColumnValue()},
                  {"Qty", ColumnValue(std::int64_t{3})},
                  {"CODE", ColumnValue("B2")},
                  {"DESCRIPTION3", ColumnValue()}});
  const KeyedRows standard = keyed_rows(rows);
  EXPECT_EQ(standard.keys, (std::vector<std::string>{"CODE", "QTY", "CODE", "DESCRIPTION3"}));
  // An object of the row holds the later of two equal keys.
  EXPECT_EQ(standard.column("CODE"), 2u);
  EXPECT_EQ(standard.column("QTY"), 1u);
  EXPECT_FALSE(standard.column("qty").has_value());
  ASSERT_EQ(standard.size(), 2u);
  EXPECT_EQ(row_text(standard, 0), R"(["A1",2.5,"A2","7B5C727466315C616E736920486964757020536568617421207D"])");
  EXPECT_EQ(row_text(standard, 1), R"([null,3,"B2",null])");

  const KeyedRows noted = keyed_rows(rows, KeyedValues::item_note);
  EXPECT_EQ(noted.text(noted.row(0)[3]), "{\\rtf1\\ansi Hidup Sehat! }");
  EXPECT_EQ(noted.row(1)[3].kind, KeyedCell::Kind::text);
  EXPECT_EQ(noted.text(noted.row(1)[3]), "");

  const KeyedRows none = keyed_rows({});
  EXPECT_TRUE(none.keys.empty());
  EXPECT_FALSE(none.column("CODE").has_value());
}

// Rows past a chunk of row places, rows past a block and a row longer than a
// whole block: each row reads back its own values, in order, and letting go
// of the rows keeps the keys.
TEST(KeyedRows, RowsAcrossTheirBlocksAndChunks) {
  const std::size_t count = 2 * KeyedRows::places_per_chunk + 3;
  const std::string long_text(KeyedRows::block_bytes + 7, 'x');
  // Texts of 300 bytes fill a block within the first rows.
  const auto text_of = [&](std::size_t r) {
    return r == KeyedRows::places_per_chunk ? long_text : fmt::format("{:0>300}", r);
  };
  std::vector<Row> rows(count);
  for (std::size_t r = 0; r < count; ++r) {
    rows[r] = {{"CODE", ColumnValue(fmt::format("C{}", r))},
               {"QTY", ColumnValue(static_cast<std::int64_t>(r))},
               {"NOTE", ColumnValue(text_of(r))}};
  }
  KeyedRows keyed = keyed_rows(std::move(rows));
  ASSERT_EQ(keyed.size(), count);
  for (const std::size_t r : {std::size_t{0}, KeyedRows::places_per_chunk - 1, KeyedRows::places_per_chunk,
                              KeyedRows::places_per_chunk + 1, count - 1}) {
    EXPECT_EQ(keyed.text(keyed.row(r)[0]), fmt::format("C{}", r)) << r;
    EXPECT_EQ(keyed.row(r)[1].integer(), static_cast<std::int64_t>(r)) << r;
    EXPECT_EQ(keyed.text(keyed.row(r)[2]), text_of(r)) << r;
  }
  std::vector<KeyedCell> cells;
  for (std::size_t r = 0; r < count; ++r) {
    const auto row = keyed.row(r, cells);
    ASSERT_EQ(row.size(), 3u);
    ASSERT_EQ(keyed.text(row[0]), fmt::format("C{}", r)) << r;
    ASSERT_EQ(keyed.text(row[2]), text_of(r)) << r;
  }
  keyed.release_rows();
  EXPECT_EQ(keyed.size(), 0u);
  EXPECT_TRUE(keyed.empty());
  EXPECT_EQ(keyed.keys, (std::vector<std::string>{"CODE", "QTY", "NOTE"}));
}

// Rows that fill a block to its last byte and one past it: whatever their
// size, a row lies whole in one block and reads back the same.
TEST(KeyedRows, RowsAtTheEdgeOfABlock) {
  // A row of one text of n bytes takes n + 5 bytes packed at most (its tag
  // and a four-byte length); rows of the sizes below meet the block's end
  // exactly, stop one byte short of it and go one byte past it.
  for (const int past : {-1, 0, 1}) {
    const std::size_t quarter = KeyedRows::block_bytes / 4;
    const std::size_t rest = KeyedRows::block_bytes - 2 * (quarter + 5) - 5 + static_cast<std::size_t>(past + 1) - 1;
    const std::vector<std::string> texts = {std::string(quarter, 'a'), std::string(quarter, 'b'),
                                            std::string(rest, 'c'), std::string(10, 'd')};
    std::vector<Row> rows;
    for (const std::string& text : texts) rows.push_back({{"T", ColumnValue(text)}});
    const KeyedRows keyed = keyed_rows(rows);
    ASSERT_EQ(keyed.size(), texts.size());
    for (std::size_t r = 0; r < texts.size(); ++r) {
      EXPECT_EQ(keyed.text(keyed.row(r)[0]), texts[r]) << past << " " << r;
    }
  }
}

// Numbers packed in their fewest bytes and texts on either side of the
// one-byte length read back with their exact bits and bytes.
TEST(KeyedRows, PackedNumbersAndTextLengthsComeBackExact) {
  const double two_53 = 9007199254740992.0;
  const std::vector<ColumnValue> values = {
      ColumnValue(std::int64_t{0}),
      ColumnValue(std::int64_t{-1}),
      ColumnValue(std::int64_t{63}),
      ColumnValue(std::int64_t{64}),
      ColumnValue(std::int64_t{-64}),
      ColumnValue(std::int64_t{-65}),
      ColumnValue(std::numeric_limits<std::int64_t>::max()),
      ColumnValue(std::numeric_limits<std::int64_t>::min()),
      ColumnValue(0.0),
      ColumnValue(-0.0),
      ColumnValue(12.0),
      ColumnValue(-48.0),
      ColumnValue(1.2),
      ColumnValue(two_53),
      ColumnValue(-two_53),
      ColumnValue(two_53 + 2),
      ColumnValue(1e300),
      ColumnValue(5e-324),
      ColumnValue(std::string(255, 'n')),
      ColumnValue(std::string(256, 'o')),
      ColumnValue(std::string(254, 'p') + "\x01\x02"),
      ColumnValue(std::string(70000, 'q')),
  };
  std::vector<Row> rows(1);
  for (std::size_t i = 0; i < values.size(); ++i) rows[0].push_back({fmt::format("C{}", i), values[i]});
  const KeyedRows keyed = keyed_rows(rows);
  const std::vector<KeyedCell> row = keyed.row(0);
  ASSERT_EQ(row.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ColumnValue& value = values[i];
    if (const std::int64_t* integer = value.integer()) {
      EXPECT_EQ(row[i].kind, KeyedCell::Kind::integer) << i;
      EXPECT_EQ(row[i].integer(), *integer) << i;
    } else if (const double* floating = value.floating()) {
      EXPECT_EQ(row[i].kind, KeyedCell::Kind::floating) << i;
      EXPECT_EQ(row[i].bits, std::bit_cast<std::uint64_t>(*floating)) << i;
    } else {
      EXPECT_EQ(keyed.text(row[i]), i == 20 ? std::string(254, 'p') : *value.text()) << i;
    }
  }
}

// Each kind of value is written as the compact form of its standard JSON
// value, and a text keeps its place among the statement's other texts.
TEST(KeyedRows, EveryKindIsWrittenAsItsStandardValue) {
  const std::vector<ColumnValue> values = {
      ColumnValue(),
      ColumnValue(""),
      ColumnValue(" tab\tline\nbell\x07 del\x7F c1\xC2\x85 nbsp\xC2\xA0 \"q\" \xE2\x82\xAC "),
      ColumnValue(std::int64_t{-9223372036854775807 - 1}),
      ColumnValue(0.1),
      ColumnValue(1e16),
      ColumnValue(-0.0),
      ColumnValue(std::numeric_limits<double>::infinity()),
      ColumnValue(std::numeric_limits<double>::quiet_NaN()),
      ColumnValue(true),
      ColumnValue(false),
      ColumnValue(Timestamp{2024, 2, 29, 13, 5, 9, 1230}),
      ColumnValue(Timestamp{2024, 3, 1, 0, 0, 0, 0}),
      ColumnValue(Binary{std::string("\x00\xFFpicture", 9)}),
  };
  std::vector<Row> rows(2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    rows[0].push_back({fmt::format("C{}", i), values[i]});
    rows[1].push_back({fmt::format("C{}", i), values[values.size() - 1 - i]});
  }
  const KeyedRows keyed = keyed_rows(rows);
  ASSERT_EQ(keyed.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    std::string expected = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) expected += ',';
      expected += shared::to_compact_json(column_value_json(r == 0 ? values[i] : values[values.size() - 1 - i]));
    }
    EXPECT_EQ(row_text(keyed, r), expected + "]") << r;
  }
  EXPECT_EQ(keyed.text(keyed.row(0)[2]), " tab\tline\nbell del c1 nbsp\xC2\xA0 \"q\" \xE2\x82\xAC ");
  EXPECT_EQ(keyed.text(keyed.row(0)[3]), "");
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
      EXPECT_EQ(all_rows_text(*keyed), all_rows_text(expected)) << c.sql;
    }
  }
  // A statement without rows still names its columns on the native
  // connection; its failure mid-fetch keeps no row.
  auto empty = ardenoacc_query_keyed(*native, "SELECT ID, C_CHAR AS code FROM VALUE_KINDS WHERE ID < 0");
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_EQ(empty->keys, (std::vector<std::string>{"ID", "CODE"}));
  EXPECT_TRUE(empty->empty());
  const std::string bad =
      "SELECT 'ok' AS A FROM RDB$DATABASE UNION ALL SELECT 'ab' || ASCII_CHAR(255) FROM RDB$DATABASE";
  auto failed = ardenoacc_query_keyed(*native, bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(
      failed.error().message,
      "error: Found column with an invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 2 | SQL: " + bad);
}

// Rows handed over in parts are the rows fetched whole, cut at every
// `rows_per_part` rows, each part with the keys: fewer rows than a part, a
// part's rows exactly (an empty last part follows) and one past, none at
// all; a failure mid-fetch keeps the parts handed over before it.
TEST(KeyedRowsFetch, PartsCutTheRowsAtTheirSizeWithTheKeys) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = testing::FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(db.has_value()) << db.error().message;
  auto connection = ardenoacc_connect(db->settings());
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  const auto numbers = [](int rows) {
    return fmt::format("WITH RECURSIVE N(I) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT I + 1 FROM N WHERE I < {}) "
                       "SELECT I AS ID, CAST('r' || I AS VARCHAR(8)) AS code FROM N WHERE I <= {}",
                       std::max(rows, 1), rows);
  };
  struct Case {
    int rows;
    std::vector<std::size_t> part_sizes;
  };
  const std::vector<Case> cases = {{0, {0}}, {2, {2}}, {3, {3, 0}}, {6, {3, 3, 0}}, {7, {3, 3, 1}}};
  for (const Case& c : cases) {
    const std::string sql = numbers(c.rows);
    auto whole = ardenoacc_query_keyed(*connection, sql);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    std::vector<KeyedRows> parts;
    auto read = ardenoacc_query_keyed_parts(*connection, sql, 3,
                                            [&](KeyedRows&& part) { parts.push_back(std::move(part)); });
    ASSERT_TRUE(read.has_value()) << read.error().message;
    std::vector<std::size_t> sizes;
    std::string text;
    for (const KeyedRows& part : parts) {
      EXPECT_EQ(part.keys, (std::vector<std::string>{"ID", "CODE"})) << c.rows;
      sizes.push_back(part.size());
      text += all_rows_text(part);
    }
    EXPECT_EQ(sizes, c.part_sizes) << c.rows;
    EXPECT_EQ(text, all_rows_text(*whole)) << c.rows;
  }
  const std::string bad =
      "SELECT 'ok' AS A FROM RDB$DATABASE UNION ALL SELECT 'ab' || ASCII_CHAR(255) FROM RDB$DATABASE";
  std::vector<KeyedRows> parts;
  auto failed = ardenoacc_query_keyed_parts(*connection, bad, 1,
                                            [&](KeyedRows&& part) { parts.push_back(std::move(part)); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(
      failed.error().message,
      "error: Found column with an invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 2 | SQL: " + bad);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(all_rows_text(parts[0]), "[\"ok\"]\n");
}

}  // namespace
}  // namespace vontrel::accounting
