/*
 * Pins the exact SQL text, RTF text and error messages that the literal builders and their list
 * helpers produce. The cases go from single values through column limits to whole INSERT and
 * UPDATE lists, and the later ones rest on the same quoting and fitting rules as the earlier ones.
 * Table layouts are built in memory, so no database is needed. Expected strings are compared
 * whole, so a changed blank or quote in the output fails a test.
 */
#include "accounting/access/sql_literals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/list_helpers.hpp"

namespace vontrel::accounting {
namespace {

// A blank text becomes NULL only through the _or_null forms; plain sql_quote turns an empty text
// into an empty literal. Double quotes pass through untouched because they have no meaning inside
// a single-quoted literal.
TEST(SqlLiterals, QuotingAndNull) {
  EXPECT_EQ(sql_quote("O'Brien"), "'O''Brien'");
  EXPECT_EQ(sql_quote(""), "''");
  EXPECT_EQ(sql_quote("12\" pipe"), "'12\" pipe'");
  EXPECT_EQ(sql_quote_or_null("   "), "NULL");
  EXPECT_EQ(sql_quote_or_null(" A "), "' A '");
  EXPECT_EQ(sql_date_or_null("2024-05-01"), "CAST('2024-05-01' AS DATE)");
  EXPECT_EQ(sql_date_or_null(" "), "NULL");
}

// The text form does not enforce the range that sql_number_literal_fits describes: 1e20 is written
// out with all 21 digits although it exceeds a signed 64-bit integer. Negative zero keeps its
// sign. NaN shows the difference between the two functions: "0" as plain text, but NULL from
// sql_number_or_null.
TEST(SqlLiterals, NumberTexts) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},          {0.1, "0.1"},        {1e20, "100000000000000000000"},
      {-0.0, "-0"},        {1e-7, "0.0000001"}, {12.35, "12.35"},
      {std::nan(""), "0"}, {INFINITY, "0"},     {-2.5, "-2.5"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(sql_number_text(value), expected) << value;
  EXPECT_EQ(sql_number_or_null(std::nullopt), "NULL");
  EXPECT_EQ(sql_number_or_null(std::nan("")), "NULL");
  EXPECT_EQ(sql_number_or_null(3.0), "3");
}

// Float literals are rounded to eight decimals before they are written: 0.123456789 becomes
// 0.12345679 and 0.000000001 becomes 0, while 1e-7 still fits and stays. Text keeps its outer
// blanks. A Date with a time of day loses the time, and a blank one becomes NULL.
TEST(SqlLiterals, AccValueLiterals) {
  const std::pair<AccValue, const char*> cases[] = {
      {AccValue::Null(), "NULL"},
      {AccValue::Text(" it's "), "' it''s '"},
      {AccValue::Int(-42), "-42"},
      {AccValue::GenId("GLTRANSID"), "GEN_ID(GLTRANSID, 1)"},
      {AccValue::Float(2.5), "2.5"},
      {AccValue::Float(3.0), "3"},
      {AccValue::Float(10.0), "10"},
      {AccValue::Float(-0.5), "-0.5"},
      {AccValue::Float(0.123456789), "0.12345679"},
      {AccValue::Float(0.000000001), "0"},
      {AccValue::Float(1e-7), "0.0000001"},
      {AccValue::Float(std::nan("")), "0"},
      {AccValue::Bool(true), "TRUE"},
      {AccValue::Bool(false), "FALSE"},
      {AccValue::Date("2024-05-01 13:45:00"), "CAST('2024-05-01' AS DATE)"},
      {AccValue::Date("  "), "NULL"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(ardenoacc_sql_literal(value), expected) << expected;
}

// Builds a table whose columns are exactly the keys of `lengths`. The names are copied before the
// map is moved into the table, since the loop would find nothing to read afterwards.
TableColumns columns_with(std::map<std::string, TextLength> lengths) {
  TableColumns table;
  for (const auto& [name, length] : lengths) table.columns.insert(name);
  table.text_lengths = std::move(lengths);
  return table;
}

// The pair {10, 10} is the limit in characters and the limit in encoded bytes. A text exactly at
// the limit passes, and the message names whichever limit was broken.
TEST(ColumnLengthCheck, CharactersThenBytes) {
  const TableColumns table = columns_with({{"DESCRIPTION", {10, 10}}});
  EXPECT_TRUE(ardenoacc_column_length_check(table, "ST_ITEM", "DESCRIPTION", "abcdefghij").has_value());
  auto too_long = ardenoacc_column_length_check(table, "ST_ITEM", "DESCRIPTION", "abcdefghijk");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message, "Ardeno Account ST_ITEM.DESCRIPTION: maximum 10 characters, received 11");
  // The last letter takes two bytes in UTF-8, so the text has 9 + 1 = 10 characters but 9 + 2 = 11
  // bytes: it passes the first check and fails the second.
  auto too_wide = ardenoacc_column_length_check(table, "ST_ITEM", "DESCRIPTION", "abcdefghi\xC3\xA9");
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().message, "Ardeno Account ST_ITEM.DESCRIPTION: maximum 10 encoded bytes, received 11");
  // A column without a recorded length is accepted at any size, here 500 characters, both when the
  // table knows other columns and when it knows none.
  EXPECT_TRUE(ardenoacc_column_length_check(table, "ST_ITEM", "REMARK", std::string(500, 'x')).has_value());
  EXPECT_TRUE(
      ardenoacc_column_length_check(TableColumns{}, "ST_ITEM", "DESCRIPTION", std::string(500, 'x')).has_value());
}

// DOCREF1 and REF2 are shortened silently, while DOCREF3 is refused like an ordinary column
// despite its similar name. In the {4, 5} case the text has 4 characters but 6 bytes; the second
// accented letter would end at byte 6, so it is dropped whole and 4 bytes remain.
TEST(ColumnTextFit, ReferenceColumnsAreCut) {
  const std::string thirty(30, 'r');
  const std::string seventy(70, 's');
  EXPECT_EQ(ardenoacc_column_text_fit(columns_with({{"DOCREF1", {20, 20}}}), "SL_CS", "DOCREF1", AccValue::Text(thirty))
                .value(),
            "'" + std::string(20, 'r') + "'");
  // With no recorded length a reference column falls back to a limit of 50 characters.
  EXPECT_EQ(ardenoacc_column_text_fit(TableColumns{}, "SL_CS", "DOCREF1", AccValue::Text(seventy)).value(),
            "'" + std::string(50, 's') + "'");
  // A recorded length of zero is a real limit and not a missing one: the text is cut to nothing
  // instead of falling back to 50.
  EXPECT_EQ(ardenoacc_column_text_fit(columns_with({{"DOCREF1", {0, 0}}}), "SL_CS", "DOCREF1", AccValue::Text(thirty))
                .value(),
            "''");
  // Whole characters within the byte limit too.
  EXPECT_EQ(ardenoacc_column_text_fit(columns_with({{"REF2", {4, 5}}}), "GL_TRANS", "REF2",
                                      AccValue::Text("ab\xC3\xA9\xC3\xA9"))
                .value(),
            "'ab\xC3\xA9'");
  auto refused = ardenoacc_column_text_fit(columns_with({{"DOCREF3", {20, 20}}}), "SL_QT", "DOCREF3",
                                           AccValue::Text(thirty));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Ardeno Account SL_QT.DOCREF3: maximum 20 characters, received 30");
  EXPECT_EQ(ardenoacc_column_text_fit(TableColumns{}, "SL_CS", "DOCAMT", AccValue::Float(1.5)).value(), "1.5");
  // The generator name stands unquoted inside GEN_ID, where doubling quotes cannot help, so a name
  // with a semicolon or blank is refused before any SQL is written.
  auto bad_generator = ardenoacc_column_text_fit(TableColumns{}, "SL_CS", "DOCKEY", AccValue::GenId("SL_CS; DROP"));
  ASSERT_FALSE(bad_generator.has_value());
  EXPECT_EQ(bad_generator.error().message, "Invalid Ardeno Account identifier: SL_CS; DROP");
}

// CR LF counts as one line break, and a lone LF or CR counts as one each. Braces and backslashes
// are escaped because RTF reads them as markup. Text that already begins as RTF must not be
// wrapped again, or its markup would show up as note text.
TEST(RtfNoteText, Wrapping) {
  const std::string header =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Segoe UI;}}\\viewkind4\\uc1\\pard\\f0\\fs18 ";
  EXPECT_EQ(rtf_note_text("a{b}\\c\r\nd"), header + "a\\{b\\}\\\\c\\par d\\par\r\n}\r\n");
  EXPECT_EQ(rtf_note_text("x\ny\rz"), header + "x\\par y\\par z\\par\r\n}\r\n");
  EXPECT_EQ(rtf_note_text(""), "");
  EXPECT_EQ(rtf_note_text("{\\rtf1 already}"), "{\\rtf1 already}");
}

// Trailing blanks of the column are trimmed first, since RIGHT would otherwise compare padding
// with the suffix. The suffix length is left to the server: '''x' is five characters of SQL but a
// value of two, so a count taken from the quoted text would be wrong.
TEST(SqlCodeFilter, PrefixAndSuffix) {
  EXPECT_EQ(sql_code_filter_build("DOCNO", "CS-", "/24"),
            " WHERE DOCNO STARTING WITH 'CS-' AND RIGHT(TRIM(TRAILING FROM DOCNO), CHAR_LENGTH('/24')) = '/24'");
  EXPECT_EQ(sql_code_filter_build("DOCNO", "", "'x"),
            " WHERE RIGHT(TRIM(TRAILING FROM DOCNO), CHAR_LENGTH('''x')) = '''x'");
  EXPECT_EQ(sql_code_filter_build("DOCNO", "", ""), "");
}

// Upper-casing goes beyond ASCII and can lengthen a text, as the sharp s becoming SS shows. One
// unusable element fails the whole list, and the selection kind decides the message.
TEST(SelectionLiteralList, QuotedUpperCase) {
  auto groups = selection_literal_list(Json::parse(R"([" food ","O'Brien","stra\u00dfe"])"),
                                       SelectionKind::stock_groups);
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(*groups, (std::vector<std::string>{"'FOOD'", "'O''BRIEN'", "'STRASSE'"}));
  EXPECT_EQ(selection_literal_list(Json::parse(R"(["a",""])"), SelectionKind::stock_groups).error().message,
            "Invalid stock group");
  EXPECT_EQ(selection_literal_list(Json::parse(R"(["a",5])"), SelectionKind::stock_groups).error().message,
            "Invalid stock group");
  EXPECT_EQ(selection_literal_list(Json::parse(R"(["  "])"), SelectionKind::locations).error().message,
            "Invalid location");
}

// Without a recorded text length DESCRIPTION3 is treated as a BLOB, whatever the case of its name.
// An empty text still takes a placeholder, bound to null, whereas a Null value is written as NULL
// and binds nothing. Hence four entries but two parameters, which must keep the order of the
// question marks.
TEST(InsertValueEntries, Description3AsRtfBlob) {
  std::vector<SqlParam> params;
  const AccRow row = {{"CODE", AccValue::Text("A1")},
                      {"DESCRIPTION3", AccValue::Text("note")},
                      {"Description3", AccValue::Text("")},
                      {"DESCRIPTION3", AccValue::Null()}};
  auto entries = insert_value_entries(row, TableColumns{}, "ST_ITEM", params);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (std::vector<std::string>{"'A1'", "?", "?", "NULL"}));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], SqlParam(Binary{rtf_note_text("note")}));
  EXPECT_TRUE(params[1].is_null());

  // A recorded text length marks the column as ordinary text, so the note becomes a quoted literal
  // without RTF and no parameter is added.
  std::vector<SqlParam> none;
  auto literal = insert_value_entries({{"DESCRIPTION3", AccValue::Text("note")}},
                                      columns_with({{"DESCRIPTION3", {200, 200}}}), "ST_ITEM", none);
  EXPECT_EQ(literal.value(), std::vector<std::string>{"'note'"});
  EXPECT_TRUE(none.empty());

  // The first column alone would add a parameter, but the second is too long for its column. The
  // caller's list must stay as it was, or a later statement would carry a stray parameter.
  std::vector<SqlParam> dropped;
  auto failed = insert_value_entries({{"DESCRIPTION3", AccValue::Text("n")}, {"CODE", AccValue::Text("toolong")}},
                                     columns_with({{"CODE", {3, 3}}}), "ST_ITEM", dropped);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(dropped.empty());
}

// The helpers differ in what they drop: a blank port name stays as an empty entry, and duplicate
// digit codes are kept, but codes of the wrong length or with a letter disappear. Query pairs are
// joined as given, without decoding %20.
TEST(ListHelpers, TextLists) {
  EXPECT_EQ(serial_port_names({" \\\\.\\\\\\.\\com3 ", "COM10", " "}), (std::vector<std::string>{"COM3", "COM10", ""}));
  EXPECT_EQ(query_pairs_text({{"a", "1"}, {"b%20c", ""}}), (std::vector<std::string>{"a=1", "b%20c="}));
  EXPECT_EQ(names_trim_upper({" gen_sl_qt "}), std::vector<std::string>{"GEN_SL_QT"});
  EXPECT_EQ(digit_codes_of_length({"12345", " 12345 ", "1234", "12A45", "123456"}, 5),
            (std::vector<std::string>{"12345", "12345"}));
  // The byte FF is never valid in UTF-8, so it is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(paths_as_text({"/tmp/a b", std::string("/tmp/\xFF")}),
            (std::vector<std::string>{"/tmp/a b", "/tmp/\xEF\xBF\xBD"}));
}

// Columns the table lacks are dropped, and IRBM_UUID is renamed because this table has TA_UUID.
// Matching ignores case, yet "code" keeps the spelling it came with. An empty column set keeps
// nothing.
TEST(ListHelpers, ColumnLists) {
  const std::set<std::string> columns = {"CODE", "TA_UUID"};
  const AccRow kept = insert_columns_present(
      {{"code", AccValue::Text("c")}, {"IRBM_UUID", AccValue::Text("u")}, {"REMARK", AccValue::Text("r")}}, columns);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].first, "code");
  EXPECT_EQ(kept[1].first, "TA_UUID");
  EXPECT_TRUE(insert_columns_present({{"CODE", AccValue::Null()}}, {}).empty());

  ColumnCache cache;
  cache["SL_CS"] = columns_with({{"DOCREF1", {5, 5}}, {"DESCRIPTION", {5, 5}}});
  cache["SL_CS"].columns.insert("IRBM_STATUS");
  auto set = update_assignments(
      {{"IRBM_STATUS", AccValue::Int(1)}, {"MISSING", AccValue::Int(2)}, {"DOCREF1", AccValue::Text("1234567")}}, cache,
      "SL_CS");
  EXPECT_EQ(set.value(), (std::vector<std::string>{"IRBM_STATUS=1", "DOCREF1='12345'"}));
  auto refused = update_assignments({{"MISSING", AccValue::Int(2)}, {"DESCRIPTION", AccValue::Text("1234567")}}, cache,
                                    "SL_CS");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Ardeno Account SL_CS.DESCRIPTION: maximum 5 characters, received 7");
  // When no column is left the result is an empty list and not an error, so a caller has to check
  // for it before writing a SET clause.
  EXPECT_TRUE(update_assignments({{"MISSING", AccValue::Int(2)}}, cache, "SL_CS").value().empty());
}

// The TA_ name is chosen only if the table has it; otherwise the given name comes back unchanged,
// even when neither column exists. The lookup is case-sensitive, so "irbm_status" is not
// translated.
TEST(EinvoiceColumnAlias, TaColumnsWin) {
  const std::set<std::string> both = {"IRBM_STATUS", "TA_STATUS", "IRBM_UUID"};
  EXPECT_EQ(einvoice_column_alias(both, "IRBM_STATUS"), "TA_STATUS");
  EXPECT_EQ(einvoice_column_alias(both, "irbm_status"), "irbm_status");
  EXPECT_EQ(einvoice_column_alias(both, "IRBM_UUID"), "IRBM_UUID");
  EXPECT_EQ(einvoice_column_alias(both, "IRBM_LONGID"), "IRBM_LONGID");
  EXPECT_EQ(einvoice_column_alias({}, "IRBM_STATUS"), "IRBM_STATUS");
}

TEST(SqlIdentifier, OnlyNamesThatMayStandUnquoted) {
  const std::pair<const char*, bool> cases[] = {
      {"SL_CS", true},
      {"sl_cs", true},
      {"GL_TRANS_ID", true},
      {"RDB$DATABASE", true},
      {"ST_ITEM2", true},
      {"", false},
      // A blank alone is enough to refuse, wherever it stands.
      {"SL CS", false},
      {" SL_CS", false},
      {"SL_CS ", false},
      {" ", false},
      {"SL_CS\t", false},
      {"SL_CS;", false},
      {"SL_CS; DROP", false},
      {"A.B", false},
      {"\"SL_CS\"", false},
      {"X(1)", false},
      {"CODE--", false},
      {"KOD\xC3\x89", false},
  };
  // The brackets in the failure message make leading and trailing blanks visible.
  for (const auto& [name, ok] : cases) {
    EXPECT_EQ(sql_identifier_ok(name), ok) << "[" << name << "]";
  }
  EXPECT_EQ(sql_identifier_error("SL CS").message, "Invalid Ardeno Account identifier: SL CS");
}

}  // namespace
}  // namespace vontrel::accounting
