/*
 * Pins down how stored column values turn into JSON, picture data URLs, note text and integers,
 * first value by value and then as whole rows. Most JSON results are compared through dump(), so
 * the text also fixes member order and number form: 10 and 10.0 are different results. The last
 * test runs many rows through the batch functions and uses the single-row functions as its
 * reference, since those work out their keys afresh for each row.
 */
#include "accounting/access/rows.hpp"

#include "shared/base64.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

namespace vontrel::accounting {
namespace {

TEST(ColumnValueJson, EveryKind) {
  // Timestamp fractions count ten-thousandths of a second: 5000 is a multiple of ten and prints as
  // three digits, .500, while 1234 needs the six-digit form, .123400. NaN and infinity have no
  // JSON number, so they become null. The control character literal is split because a hex escape
  // takes in every hex digit after it: \x0c followed by e would read as \x0ce.
  const std::pair<ColumnValue, const char*> cases[] = {
      {ColumnValue(std::int64_t{10}), "10"},
      {ColumnValue(10.0), "10.0"},
      {ColumnValue(12.35), "12.35"},
      {ColumnValue(std::nan("")), "null"},
      {ColumnValue(INFINITY), "null"},
      {ColumnValue(Timestamp{2024, 3, 5, 14, 7, 9, 0}), R"("2024-03-05 14:07:09")"},
      {ColumnValue(Timestamp{2024, 3, 5, 14, 7, 9, 5000}), R"("2024-03-05 14:07:09.500")"},
      {ColumnValue(Timestamp{2024, 3, 5, 14, 7, 9, 1234}), R"("2024-03-05 14:07:09.123400")"},
      {ColumnValue(Binary{std::string("\x00\xFF", 2)}), R"("AP8=")"},
      {ColumnValue(true), "true"},
      {ColumnValue(), "null"},
      // Text keeps tab, line feed, carriage return and double quotes; other
      // control characters (C0, DEL, C1) go.
      {ColumnValue("a\tb\nc\rd\x0c"
                   "e\x7f"
                   "f\xC2\x85g 12\""),
       R"("a\tb\nc\rdefg 12\"")"},
      {ColumnValue("  padded  "), R"("  padded  ")"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(column_value_json(value).dump(), expected);
}

// A text longer than ten characters that already starts with data:image/ comes back without a
// second prefix. The six characters of QUJDRA are under the limit of 11, so only the flag decides
// whether they count as a picture. An integer is neither text nor bytes and gives the empty text.
TEST(ColumnValueText, PictureText) {
  const std::string png = "data:image/png;base64,AAAA";
  EXPECT_EQ(column_value_text(ColumnValue(png), false), png);
  EXPECT_EQ(column_value_text(ColumnValue("QUJDREVGR0hJ"), false), "data:image/jpeg;base64,QUJDREVGR0hJ");
  EXPECT_EQ(column_value_text(ColumnValue("QUJDRA"), false), "data:image/jpeg;base64,QUJDRA");
  EXPECT_EQ(column_value_text(ColumnValue("QUJDRA"), true), "");
  EXPECT_EQ(column_value_text(ColumnValue(std::int64_t{5}), false), "");
  EXPECT_EQ(column_value_text(ColumnValue("   "), false), "");
  EXPECT_EQ(column_value_text(ColumnValue(Binary{"\x01\x02\x03"}), false), "data:image/jpeg;base64,AQID");
}

// For Base64 text the type is found by decoding at most the first 16 characters, which give up to
// 12 bytes; the longest signature tested, PNG's, needs eight.
TEST(ColumnValueText, MediaTypeFollowsTheBytes) {
  struct Case {
    std::string bytes;
    std::string media;
  };
  // The JPEG and PNG entries pass an explicit length, because a std::string built from a bare
  // literal ends at the first NUL.
  const std::vector<Case> cases = {
      {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), "image/jpeg"},
      {std::string("\x89PNG\r\n\x1a\n\x00\x00", 10), "image/png"},
      {"GIF89a\x01\x00\x01\x00", "image/gif"},
      {"GIF87a\x01\x00\x01\x00", "image/gif"},
      {"BM\x36\x00\x00\x00\x00\x00", "image/bmp"},
      {"unknown bytes", "image/jpeg"},
  };
  for (const Case& c : cases) {
    const std::string base64 = shared::base64_encode(c.bytes);
    const std::string expected = "data:" + c.media + ";base64," + base64;
    // Stored as bytes, and stored as Base64 text.
    EXPECT_EQ(column_value_text(ColumnValue(Binary{c.bytes}), false), expected) << c.media;
    EXPECT_EQ(column_value_text(ColumnValue(base64), false), expected) << c.media;
  }
}

// Trailing NULs go before the trim, so the padded note loses both its NULs and its leading spaces.
// Hex digits are decoded only when the text has more than ten characters and the decoded bytes
// start with {\rtf.
TEST(ItemDescription3Text, StoredForms) {
  EXPECT_EQ(item_description3_text(ColumnValue(std::string("  note\0\0", 8))), "note");
  EXPECT_EQ(item_description3_text(ColumnValue(Binary{"bytes \xFF"})), "bytes \xEF\xBF\xBD");
  EXPECT_EQ(item_description3_text(ColumnValue()), "");
  EXPECT_EQ(item_description3_text(ColumnValue(std::int64_t{42})), "42");
  // An RTF note as hexadecimal digits, in either letter case.
  EXPECT_EQ(item_description3_text(ColumnValue("7B5C72746631204869217D")), "{\\rtf1 Hi!}");
  // Bytes are first read as text and then take the same hex step, so hex digits stored as bytes
  // are decoded too.
  EXPECT_EQ(item_description3_text(ColumnValue(Binary{"7b5c72746631204869217d"})), "{\\rtf1 Hi!}");
  // Hexadecimal-looking text that is not RTF stays the user's text: "Hello
  // World!" in hex digits, a 12-digit number, ten digits.
  EXPECT_EQ(item_description3_text(ColumnValue("48656C6C6F20576F726C6421")), "48656C6C6F20576F726C6421");
  EXPECT_EQ(item_description3_text(ColumnValue(" 123456789012 ")), "123456789012");
  // Ten characters do not pass the "more than 10" test, so decoding is not even tried here.
  EXPECT_EQ(item_description3_text(ColumnValue("48656C6C6F")), "48656C6C6F");
}

// " code " and "CODE" both become the key CODE, which sends the row down the slower path that
// looks up existing keys. Where names keep their case the two would stay separate members.
Row sample_row() {
  return Row{{" code ", ColumnValue("x\"y\x07")},
             {"Description3", ColumnValue("7B5C72746631204E6F74657D")},
             {"months", ColumnValue("\"1\",\"2\"")},
             {"data", ColumnValue(Binary{std::string("\x00\xFF", 2)})},
             {"CODE", ColumnValue("second")}};
}

TEST(RowToObject, Variants) {
  // CODE keeps the first column's place but holds the last column's value. The hex note stays as
  // digits, because only the description3 variant decodes it.
  EXPECT_EQ(row_to_object(sample_row()).dump(),
            R"({"CODE":"second","DESCRIPTION3":"7B5C72746631204E6F74657D","MONTHS":"\"1\",\"2\"","DATA":"AP8="})");
  EXPECT_EQ(row_to_object_description3(sample_row()).dump(),
            R"({"CODE":"second","DESCRIPTION3":"{\\rtf1 Note}","MONTHS":"\"1\",\"2\"","DATA":"AP8="})");
  // Byte 00 is valid UTF-8 and survives as an escaped NUL, while FF is not and becomes the
  // replacement character U+FFFD.
  EXPECT_EQ(
      row_to_object_for_export(Row{{"c", ColumnValue("x\x07")}, {"d", ColumnValue(Binary{std::string("\x00\xFF", 2)})}})
          .dump(),
      "{\"C\":\"x\\u0007\",\"D\":\"\\u0000\xEF\xBF\xBD\"}");
  EXPECT_EQ(row_to_object_keep_case(Row{{" code ", ColumnValue("a\x07")}}).dump(), R"({"code":"a\u0007"})");
  // The exempt names are compared after upper-casing, so "Months" keeps its control character
  // while "other" loses it.
  EXPECT_EQ(row_to_object_v5(Row{{"Months", ColumnValue("a\x07")}, {"other", ColumnValue("a\x07")}}).dump(),
            R"({"MONTHS":"a\u0007","OTHER":"a"})");
  EXPECT_EQ(row_to_object(Row{}).dump(), "{}");
}

TEST(RowColumnI64, ReadsTheFirstMatchingColumn) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    ColumnValue value;
    std::optional<std::int64_t> expected;
  };
  // 2^63 is one above the largest std::int64_t, so it must be clamped before the cast, which would
  // be undefined behaviour; -2^63 is exactly the lowest value and casts as it is. Text follows
  // stricter rules than floats: "2.0" and "1e3" give none, and a number beyond the range is
  // refused rather than clamped.
  const Case cases[] = {
      {"integer", ColumnValue(std::int64_t{-42}), -42},
      {"float truncated toward zero", ColumnValue(12.9), 12},
      {"negative float truncated toward zero", ColumnValue(-12.9), -12},
      {"NaN", ColumnValue(std::nan("")), 0},
      {"float far above the range", ColumnValue(1e30), max},
      {"float at 2^63", ColumnValue(9223372036854775808.0), max},
      {"float far below the range", ColumnValue(-1e30), min},
      {"float at -2^63", ColumnValue(-9223372036854775808.0), min},
      {"infinity", ColumnValue(-INFINITY), min},
      {"padded text", ColumnValue(" -15 "), -15},
      {"text with a plus sign", ColumnValue("+7"), 7},
      {"text ending in a double quote", ColumnValue("12\""), std::nullopt},
      {"text ending in a single quote", ColumnValue("12'"), std::nullopt},
      {"control characters dropped inside",
       ColumnValue("1\x07"
                   "2\x7f"
                   "3\xC2\x85"
                   "4"),
       1234},
      {"tab and line feed kept, then trimmed", ColumnValue("\t42\r\n"), 42},
      {"tab kept inside", ColumnValue("4\t2"), std::nullopt},
      {"no-break space trimmed",
       ColumnValue("\xC2\xA0"
                   "5"),
       5},
      {"exponent", ColumnValue("1e3"), std::nullopt},
      {"decimal point", ColumnValue("2.0"), std::nullopt},
      {"empty text", ColumnValue(""), std::nullopt},
      {"lone sign", ColumnValue("-"), std::nullopt},
      {"text above the range", ColumnValue("9223372036854775808"), std::nullopt},
      {"text at the lowest value", ColumnValue("-9223372036854775808"), min},
      {"timestamp", ColumnValue(Timestamp{2024, 5, 1}), std::nullopt},
      {"binary", ColumnValue(Binary{"12"}), std::nullopt},
      {"boolean", ColumnValue(true), std::nullopt},
      {"null", ColumnValue(), std::nullopt},
  };
  for (const Case& c : cases) {
    // The leading OTHER column holds 1, so a lookup that ignored names would return 1 in every
    // case.
    EXPECT_EQ(row_column_i64(Row{{"OTHER", ColumnValue(std::int64_t{1})}, {"QTY", c.value}}, "QTY"), c.expected)
        << c.name;
  }
}

TEST(RowColumnI64, ColumnNames) {
  // SEQ appears twice, with the readable "3" second, to show that the search does not go on after
  // an unreadable first match.
  const Row row = {{" DocKey ", ColumnValue(std::int64_t{5})}, {"SEQ", ColumnValue("x")}, {"SEQ", ColumnValue("3")}};
  EXPECT_EQ(row_column_i64(row, "dockey"), 5);
  EXPECT_EQ(row_column_i64(row, "DOCKEY"), 5);
  // The first match decides, even when it cannot be read.
  EXPECT_EQ(row_column_i64(row, "SEQ"), std::nullopt);
  // The wanted name is compared as given.
  EXPECT_EQ(row_column_i64(row, " DOCKEY"), std::nullopt);
  // Names must match in full; a column that is only a prefix of the wanted name does not count.
  EXPECT_EQ(row_column_i64(row, "DOCKEYS"), std::nullopt);
  EXPECT_EQ(row_column_i64(Row{}, "DOCKEY"), std::nullopt);
}

// Null and whitespace-only text count as blank, and a row without columns has nothing to keep it.
// Zero and false are real values, so their rows stay, in their original order.
TEST(NonblankRowObjects, DropsRowsWithoutValues) {
  const std::vector<Row> rows = {Row{{"A", ColumnValue()}, {"B", ColumnValue("  ")}},
                                 Row{{"A", ColumnValue(std::int64_t{0})}}, Row{}, Row{{"A", ColumnValue(false)}}};
  const JsonRows kept = nonblank_row_objects(rows);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].dump(), R"({"A":0})");
  EXPECT_EQ(kept[1].dump(), R"({"A":false})");
}

// Rows of one run whose names change between rows, repeat a key after
// trimming and upper-casing, or come with fewer columns: the keys worked out
// for one row must never be used for another.
TEST(RowsToObjects, EachRowAsItsOwnObject) {
  // Rows 0 and 1 share names, so the keys are reused. Row 2 has the same column count but another
  // second name, which a check of the size alone would miss. Row 3 repeats CODE and turns the
  // unique-key shortcut off; row 4 must turn it on again.
  const std::vector<Row> rows = {
      Row{{"code", ColumnValue("A\x07")}, {"qty", ColumnValue(1.5)}},
      Row{{"code", ColumnValue("B")}, {"qty", ColumnValue()}},
      Row{{"code", ColumnValue("C")}, {"price", ColumnValue(std::int64_t{2})}},
      Row{{"code", ColumnValue("D")}, {" CODE ", ColumnValue("E")}, {"x", ColumnValue(true)}},
      Row{{"code", ColumnValue("F")}},
      Row{},
      Row{{"data", ColumnValue(Binary{std::string("\x00\xFF", 2)})}, {"code", ColumnValue("G  ")}},
  };
  const JsonRows objects = rows_to_objects(rows);
  // The export call takes its rows by value and moves the text out of them, so it gets a copy; the
  // originals are still needed as the reference in the loop.
  std::vector<Row> handed_over = rows;
  const JsonRows exported = rows_to_objects_for_export(std::move(handed_over));
  // Both sizes are asserted before the loop indexes the results; the empty row must still yield an
  // object.
  ASSERT_EQ(objects.size(), rows.size());
  ASSERT_EQ(exported.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(objects[i].dump(), row_to_object(rows[i]).dump()) << i;
    EXPECT_EQ(exported[i].dump(), row_to_object_for_export(rows[i]).dump()) << i;
  }
  // The batch and single-row functions share their object-building code, so an error in it would
  // pass the loop unnoticed. These fixed texts check the results independently.
  EXPECT_EQ(objects[2].dump(), R"({"CODE":"C","PRICE":2})");
  EXPECT_EQ(objects[3].dump(), R"({"CODE":"E","X":true})");
  EXPECT_EQ(exported[0].dump(), "{\"CODE\":\"A\\u0007\",\"QTY\":1.5}");
  // Export leaves text untouched, so the two spaces after G remain.
  EXPECT_EQ(exported[6].dump(), "{\"DATA\":\"\\u0000\xEF\xBF\xBD\",\"CODE\":\"G  \"}");
}

}  // namespace
}  // namespace vontrel::accounting
