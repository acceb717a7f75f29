/*
 * Fixes which inputs the stored-record readers and the query-string readers accept, and the exact
 * message of each refusal that is compared. Most checks run from tables in which an empty expected
 * error means that the input must read. JSON faults are compared with their line and column, which
 * count the bytes read so far, so editing an input literal usually shifts the expected column.
 * Query faults are compared by message alone.
 */
#include "records/stored_records.hpp"

#include <gtest/gtest.h>

#include "records/query_records.hpp"

namespace vontrel::records {
namespace {

// The unknown key "extra" is passed over with its nested value, and the final newline is allowed.
TEST(CimbReply, MinimalObjectTakesDefaults) {
  auto r = parse_cimb_reply(R"({"version":1,"command":"ACK","request_id":"r1","extra":{"x":[1]}})"
                            "\n");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->version, 1);
  EXPECT_EQ(r->status, "");
  EXPECT_FALSE(r->amount_minor);
  EXPECT_FALSE(r->rrn);
}

TEST(CimbReply, Refusals) {
  // 45 bytes long, so with the opening brace a case's own part starts at column 47. The 14 bytes
  // of ,"status":null therefore put that fault at column 60.
  const std::string head = R"("version":1,"command":"SALE","request_id":"r")";
  struct Case {
    std::string bytes;
    std::string text;  // empty: reads
  };
  // Null reads for the optional amount_minor but not for status, whose default covers only an
  // absent key. Version 256 is one too many for 8 bits, and "Version" does not match because keys
  // are case-sensitive. The array rows show the form by position: 11 values read, and a twelfth is
  // a trailing character.
  const Case cases[] = {
      {"{" + head + R"(,"status":null})", "invalid type: null, expected a string at line 1 column 60"},
      {"{" + head + R"(,"amount_minor":null})", ""},
      {"{" + head + R"(,"amount_minor":1250})", ""},
      {"{" + head + R"(,"amount_minor":12.5})",
       "invalid type: floating point `12.5`, expected u64 at line 1 column 66"},
      {"{" + head + R"(,"amount_minor":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 64"},
      {"{" + head + R"(,"amount_minor":"1250"})", "invalid type: string \"1250\", expected u64 at line 1 column 68"},
      {R"({"version":256,"command":"c","request_id":"r"})",
       "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":0,"command":"c","request_id":"r"})", ""},
      {R"({"Version":1,"command":"c","request_id":"r"})", "missing field `version` at line 1 column 44"},
      {R"([1,"c","r","",null,null,null,null,null,null,null])", ""},
      {R"([1,"c","r",null,null,null,null,null,null,null,null])",
       "invalid type: null, expected a string at line 1 column 15"},
      {R"([1,"c","r"])", "invalid length 4, expected struct Reply with 11 elements at line 1 column 11"},
      {R"([1,"c","r","",null,null,null,null,null,null,null,null])", "trailing characters at line 1 column 50"},
      {"{" + head + "} {}", "trailing characters at line 1 column 49"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_cimb_reply(c.bytes);
    if (c.text.empty()) {
      // The streamed error is evaluated only if the expectation fails, so a successful result is
      // not asked for its error.
      EXPECT_TRUE(r) << c.bytes << " -> " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.bytes;
      EXPECT_EQ(r.error().text(), c.text) << c.bytes;
    }
  }
}

TEST(HelperManifest, FilesKeepLastValueAndOrderByName) {
  auto m = parse_helper_manifest(R"({"schema":2,"version":"1.4","files":{"b.dll":"11","a.exe":"22","b.dll":"33"}})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->schema, 2);
  // A repeated file name is no fault: "b.dll" appears twice and its last value, "33", wins. The
  // map then yields names in sorted order.
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files.begin()->first, "a.exe");
  EXPECT_EQ(m->files.at("b.dll"), "33");
  auto array_form = parse_helper_manifest(R"([2,"1.4",{}])");
  ASSERT_TRUE(array_form);
  // Neither direction converts: the text "2" is no schema number, and the number 1 is no file
  // text.
  EXPECT_FALSE(parse_helper_manifest(R"({"schema":"2","version":"v","files":{}})"));
  EXPECT_FALSE(parse_helper_manifest(R"({"schema":2,"version":"v","files":{"a":1}})"));
}

TEST(FolderChoiceFile, Refusals) {
  EXPECT_TRUE(parse_folder_choice(R"(["D:\\Scale"])"));
  EXPECT_EQ(parse_folder_choice("{}").error().text(), "missing field `folder` at line 1 column 2");
  EXPECT_EQ(parse_folder_choice(R"({"folder":null})").error().text(),
            "invalid type: null, expected path string at line 1 column 14");
  // Unlike names in the manifest's map, a record's own field may not repeat. The fault falls at
  // column 22, right after the second key and before its value.
  EXPECT_EQ(parse_folder_choice(R"({"folder":"a","folder":"b"})").error().text(),
            "duplicate field `folder` at line 1 column 22");
  EXPECT_EQ(parse_folder_choice("").error().text(), "EOF while parsing a value at line 1 column 0");
}

TEST(QueryRecords, PaperSizesAndDisplayState) {
  struct Case {
    std::string query;
    std::string error;  // empty: reads
  };
  // An empty printer value still counts as given; only a missing key is refused, and "Printer" is
  // another key.
  const Case paper[] = {
      {"", "missing field `printer`"},
      {"printer=", ""},
      {"printer=a&printer=b", "duplicate field `printer`"},
      {"Printer=x", "missing field `printer`"},
  };
  for (const auto& c : paper) {
    auto r = read_from_query<PaperSizesQuery>(c.query);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.query;
    } else {
      ASSERT_FALSE(r) << c.query;
      EXPECT_EQ(r.error().message, c.error) << c.query;
    }
  }
  // In the query a plus stands for a space and %2D for a hyphen; the unknown x is ignored.
  EXPECT_EQ(read_from_query<PaperSizesQuery>("printer=EPSON+TM%2DT82&x=1")->printer, "EPSON TM-T82");
  // A malformed escape stays as written; bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(read_from_query<PaperSizesQuery>("printer=A%zz%4")->printer, "A%zz%4");
  // %FF turns into the three bytes of U+FFFD, followed by b and a zero byte, 5 in all. The length
  // is passed because the zero would otherwise end the string, and the literal is split so that b
  // is not taken as a further hex digit.
  EXPECT_EQ(read_from_query<PaperSizesQuery>("printer=%FFb%00")->printer, std::string("\xEF\xBF\xBD"
                                                                                      "b\0",
                                                                                      5));

  // 18446744073709551616 is one above the largest 64-bit value, which itself reads in the last
  // check below.
  const Case state[] = {
      {"since=", "cannot parse integer from empty string"},
      {"since=-1", "invalid digit found in string"},
      {"since=+", "invalid digit found in string"},
      {"since=1x", "invalid digit found in string"},
      {"since=18446744073709551616", "number too large to fit in target type"},
      {"since=1&since=2", "duplicate field `since`"},
  };
  for (const auto& c : state) {
    auto r = read_from_query<SecondDisplayStateQuery>(c.query);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error().message, c.error) << c.query;
  }
  // An absent key leaves the optional empty, whereas "since=" with no digits is an error.
  EXPECT_FALSE(read_from_query<SecondDisplayStateQuery>("")->since);
  // A leading plus is accepted both as %2B and bare, but a plus alone or between digits is an
  // invalid digit.
  EXPECT_EQ(read_from_query<SecondDisplayStateQuery>("since=%2B7")->since, 7u);
  EXPECT_EQ(read_from_query<SecondDisplayStateQuery>("since=+12")->since, 12u);
  EXPECT_EQ(read_from_query<SecondDisplayStateQuery>("since=1+2").error().message, "invalid digit found in string");
  EXPECT_EQ(read_from_query<SecondDisplayStateQuery>("since=18446744073709551615")->since, 18446744073709551615ull);
}

}  // namespace
}  // namespace vontrel::records
