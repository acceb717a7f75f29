/*
 * Tests the workbook reader from whole files down to single dates and numbers. Fixture tests read
 * workbooks that a Python script writes once with openpyxl, while the others build raw XML parts
 * or ZIP entries in memory for input that openpyxl does not produce. Most tests are tables of
 * cases, and outcome_text folds a read into one string so that sheets and errors are compared
 * alike. The last part checks the bounds on copied text and on inflated parts, the latter in a
 * child process with little address space.
 */
#include "import_export/excel_reader.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "import_export/test_support.hpp"
#include "shared/json_writer.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::import_export {
namespace {

using testing::raw_styles;
using testing::raw_workbook;
using testing::RawSheet;

// Every workbook openpyxl makes for these tests, written once into one
// folder.
constexpr const char* openpyxl_fixtures = R"PY(
import sys, os
from openpyxl import Workbook
from openpyxl.utils.datetime import CALENDAR_MAC_1904
out = sys.argv[1]

wb = Workbook()
ws = wb.active
ws.title = "Data"
ws["B3"], ws["C3"], ws["D3"] = "  Price  ", "Name", 7
rows = [
    (0.15, "  spaced  ", True),
    (2, "15%", False),
    (None, None, None),
    (-1.5, "x", 45292.75),
    (1.5, "dur", None),
    (3, "pct2", 0.5),
    (4, "end", "last"),
]
for i, (b, c, d) in enumerate(rows):
    r = 4 + i
    ws.cell(r, 2, b); ws.cell(r, 3, c); ws.cell(r, 4, d)
ws["B4"].number_format = "0%"
ws["C5"].number_format = "0%"
ws["D7"].number_format = "yyyy-mm-dd"
ws["B8"].number_format = "[h]:mm:ss"
ws["D9"].number_format = "0.0%"
ws["B9"].number_format = "0.00%"
wb.create_sheet("Empty")
hidden = wb.create_sheet("Hidden")
hidden["A1"] = "h"
hidden["A2"] = 1
hidden.sheet_state = "hidden"
wb.save(os.path.join(out, "values.xlsx"))

wb = Workbook()
ws = wb.active
ws.append(["d59", "d60", "d61", "dt"])
ws.append([59, 60, 61, 45292.75])
for c in ws[2]:
    c.number_format = "yyyy-mm-dd"
wb.save(os.path.join(out, "dates1900.xlsx"))

wb = Workbook()
wb.epoch = CALENDAR_MAC_1904
ws = wb.active
ws.append(["d0", "d1"])
ws.append([0, 1])
for c in ws[2]:
    c.number_format = "yyyy-mm-dd"
wb.save(os.path.join(out, "dates1904.xlsx"))

wb = Workbook()
ws = wb.active
ws.append(["#N/A", "ok"])
ws.append([1, 2])
wb.save(os.path.join(out, "error_header.xlsx"))

wb = Workbook()
ws = wb.active
ws.append(["a", "b"])
ws.append([1, "#N/A"])
wb.save(os.path.join(out, "error_data.xlsx"))

wb = Workbook()
wb.active.title = "Nothing"
wb.create_sheet("AlsoNothing")
wb.save(os.path.join(out, "no_data.xlsx"))

def rows_workbook(name, data_rows, columns):
    wb = Workbook(write_only=True)
    small = wb.create_sheet("Small")
    small.append(["s"])
    ws = wb.create_sheet("Big")
    ws.append(["h%d" % c for c in range(columns)])
    for r in range(data_rows):
        ws.append([r] * columns)
    wb.save(os.path.join(out, name))

rows_workbook("rows_100000.xlsx", 100000, 1)
rows_workbook("rows_100001.xlsx", 100001, 1)
rows_workbook("cols_257.xlsx", 1, 257)
)PY";

// The workbooks are made once for the whole suite because the script writes sheets of 100,000
// rows. Tests share the folder and should only read from it; those that need other files make a
// folder of their own.
class ExcelReaderFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new vontrel::testing::TempFolder("workbooks");
    testing::run_python(openpyxl_fixtures, {folder_->path().string()});
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::filesystem::path fixture(const char* name) { return folder_->path() / name; }
  static vontrel::testing::TempFolder* folder_;
};
vontrel::testing::TempFolder* ExcelReaderFixture::folder_ = nullptr;

// An error gets the prefix "error: ", which no list of sheets can start with, so one expected
// string covers both outcomes.
std::string outcome_text(const Result<std::vector<SheetData>>& read) {
  if (!read) return "error: " + read.error().message;
  return shared::to_compact_json(sheet_data_list_json(*read));
}

// The sheet named Data has its headers in row 3 from column B, so startRow is 3 and column A does
// not appear. The row without values stays as nulls, the empty sheet is missing and the hidden one
// is read. Of the cells with a percentage format, C5 holds the text "15%" and is therefore absent
// from percentageCells.
TEST_F(ExcelReaderFixture, WorkbooksMadeByOpenpyxl) {
  const struct {
    const char* file;
    std::string expected;
  } cases[] = {
      {"values.xlsx",
       R"([{"name":"Data","startRow":3,"headers":["Price","Name","7"],"rows":[)"
       R"([0.15,"  spaced  ",true],[2.0,"15%",false],[null,null,null],[-1.5,"x","2024-01-01"],)"
       R"(["1.5","dur",null],[3.0,"pct2",0.5],[4.0,"end","last"]],"percentageCells":[[0,0],[5,0],[5,2]]},)"
       R"({"name":"Hidden","startRow":1,"headers":["h"],"rows":[[1.0]]}])"},
      {"dates1900.xlsx", R"([{"name":"Sheet","startRow":1,"headers":["d59","d60","d61","dt"],)"
                         R"("rows":[["1900-02-28","1900-02-28","1900-03-01","2024-01-01"]]}])"},
      {"dates1904.xlsx",
       R"([{"name":"Sheet","startRow":1,"headers":["d0","d1"],"rows":[["1904-01-01","1904-01-02"]]}])"},
      {"error_header.xlsx", R"([{"name":"Sheet","startRow":1,"headers":["#N/A","ok"],"rows":[[1.0,2.0]]}])"},
      {"error_data.xlsx", "error: Excel cell error: NA"},
      {"no_data.xlsx", "error: Workbook contains no data"},
      {"rows_100001.xlsx", "error: Big: maximum 100,000 data rows and 256 columns"},
      {"cols_257.xlsx", "error: Big: maximum 100,000 data rows and 256 columns"},
  };
  // Whole outcomes are compared, so a change in key order or number form, such as 2.0 turning into
  // 2, fails here too.
  for (const auto& c : cases) EXPECT_EQ(outcome_text(excel_workbook_load(fixture(c.file))), c.expected) << c.file;
}

// The answer written as text is the sheets' JSON, byte for byte, and fails
// with the same text.
TEST_F(ExcelReaderFixture, TheAnswerTextIsTheSheetsJson) {
  // Covers successes and failures alike, as the two entry points must agree on both. The sheet
  // with 100,000 rows is in the list to compare a long answer as well.
  for (const char* file : {"values.xlsx", "dates1900.xlsx", "dates1904.xlsx", "error_header.xlsx", "error_data.xlsx",
                           "no_data.xlsx", "rows_100000.xlsx", "rows_100001.xlsx", "cols_257.xlsx"}) {
    auto answer = excel_workbook_answer(fixture(file));
    EXPECT_EQ(answer ? *answer : "error: " + answer.error().message, outcome_text(excel_workbook_load(fixture(file))))
        << file;
  }
  // The headers "Price" and "Name" take 5 + 4 = 9 bytes, one more than allowed, so the read stops
  // in the header row. Eight bytes round down to 0 MiB in the message.
  EXPECT_EQ(excel_workbook_answer(fixture("values.xlsx"), 8).error().message, "Data: maximum 0 MiB of text");
  // There is no such file, yet the extension is what gets reported, since it is looked at first.
  EXPECT_EQ(excel_workbook_answer("book.xls").error().message, "Select an .xlsx file");
}

// Exactly at the row limit: 100,000 data rows under one header row. The workbook with one row more
// is refused in the tests above.
TEST_F(ExcelReaderFixture, AFullSheetIsRead) {
  auto read = excel_workbook_load(fixture("rows_100000.xlsx"));
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 2u);
  // The one-cell sheet named Small comes first, which also shows that sheets keep their workbook
  // order.
  EXPECT_EQ((*read)[1].name, "Big");
  ASSERT_EQ((*read)[1].rows.size(), 100000u);
  // The script numbers the rows from 0, so the last one holds 99999.
  EXPECT_EQ((*read)[1].rows.back(), Json::array({99999.0}));
}

TEST_F(ExcelReaderFixture, TheExtensionIsCheckedBeforeTheFileIsOpened) {
  vontrel::testing::TempFolder folder("extensions");
  // The same valid workbook under another name, so the letter case of the extension is all that
  // could make it fail.
  std::filesystem::copy_file(fixture("dates1904.xlsx"), folder / "CAPS.XLSX");
  const struct {
    std::string name;
    bool readable;
  } cases[] = {{"CAPS.XLSX", true}, {"book.xls", false}, {"book", false}, {".xlsx", false}, {"book.csv", false}};
  for (const auto& c : cases) {
    // Each refused name also points to a valid workbook; the refusal can then come only from the
    // name and not from a missing or broken file.
    if (!c.readable) std::filesystem::copy_file(fixture("dates1904.xlsx"), folder / c.name);
    auto read = excel_workbook_load(folder / c.name);
    EXPECT_EQ(read.has_value(), c.readable) << c.name;
    if (!c.readable) {
      EXPECT_EQ(read.error().message, "Select an .xlsx file") << c.name;
    }
  }
  // A good extension lets the path through to the file system, whose own message comes back
  // unchanged.
  EXPECT_EQ(excel_workbook_load(folder / "missing.xlsx").error().message, "No such file or directory");
}

// The two sizes lie on either side of the limit, which is itself allowed. A file of zero bytes at
// the limit passes the size check and fails later as an archive, and that later message proves it
// was let through.
TEST(ExcelWorkbookLoad, FileSizeLimit) {
  vontrel::testing::TempFolder folder("size");
  const std::pair<std::uint64_t, const char*> cases[] = {
      {workbook_file_limit, "Not a zip archive"},  // read, then refused as a ZIP
      {workbook_file_limit + 1, "Workbook exceeds 50 MB"},
  };
  for (const auto& [size, text] : cases) {
    const auto path = folder / "big.xlsx";
    vontrel::testing::write_text(path, std::string(size, '\0'));
    auto read = excel_workbook_load(path);
    ASSERT_FALSE(read);
    // Looks for a part of the message, so wording around it may differ.
    EXPECT_NE(read.error().message.find(text), std::string::npos) << size << ": " << read.error().message;
  }
}

// Covers parts written by hand: text runs joined without their phonetic part, cells and rows
// without references, cells that carry only a style, and broken XML. Column IW is the 257th (9 *
// 26 + 23), so a sheet with cells in A1 and IW1 is one column too wide although it holds just two
// cells.
TEST(ExcelWorkbookRead, RawPartsOpenpyxlDoesNotWrite) {
  // Cells name these entries by position from zero, so s="2" picks the last one, which makes a
  // number a date in the calendar case below.
  const std::string styles = raw_styles({"0", "9", "14"});
  const struct {
    const char* label;
    std::vector<std::uint8_t> workbook;
    std::string expected;
  } cases[] = {
      {"inline strings, booleans and ISO dates",
       raw_workbook({{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><t>Na</t></r><r><t>me</t>"
                           "</r><rPh><t>x</t></rPh></is></c><c r=\"B1\" t=\"b\"><v>1</v></c></row>"
                           "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t></t></is></c><c r=\"B2\" t=\"b\">"
                           "<v>0</v></c><c r=\"C2\" t=\"d\"><v>2024-01-01T10:00:00</v></c></row></sheetData>"}}),
       R"([{"name":"S","startRow":1,"headers":["Name","true",""],"rows":[["",false,"2024-01-01T10:00:00"]]}])"},
      {"cells without a reference follow the one before",
       raw_workbook({{"S", "<sheetData><row><c t=\"str\"><v>a</v></c><c t=\"str\"><v>b</v></c></row>"
                           "<row><c r=\"B2\"><v>2</v></c><c><v>3</v></c></row></sheetData>"}}),
       R"([{"name":"S","startRow":1,"headers":["a","b",""],"rows":[[null,2.0,3.0]]}])"},
      {"a style-only cell does not widen the used range",
       raw_workbook({{"S", "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\"><v>1</v></c>"
                           "<c r=\"C1\" s=\"2\"><v></v></c></row></sheetData>"}},
                    styles),
       R"([{"name":"S","startRow":1,"headers":["1"],"rows":[]}])"},
      {"a sheet over the limit reports the limit, also with an error cell",
       raw_workbook({{"Wide", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"e\"><v>#N/A</v></c>"
                              "<c r=\"IW1\"><v>1</v></c></row></sheetData>"}}),
       "error: Wide: maximum 100,000 data rows and 256 columns"},
      {"a date outside the calendar",
       raw_workbook({{"S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\">"
                           "<c r=\"A2\" s=\"2\"><v>3000000</v></c></row></sheetData>"}},
                    styles),
       "error: Invalid Excel date"},
      {"a malformed styles part fails the read although the cells would read",
       raw_workbook({{"S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"}},
                    "<styleSheet><cellXfs></styleSheet>"),
       "error: mismatched tag at line 1, column 24"},
      {"a sheet whose XML breaks",
       raw_workbook({{"S", "<?xml version=\"1.0\"?><worksheet><sheetData><row></sheetData>"}}),
       "error: S: mismatched tag at line 1, column 51"},
      {"a bad shared string index",
       raw_workbook({{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>4</v></c></row></sheetData>"}}),
       "error: S: invalid shared string index 4"},
      {"no workbook part", testing::packed_parts({{"xl/styles.xml", "<styleSheet/>"}}),
       "error: Unable to read .xlsx workbook: the workbook lists no sheets"},
  };
  // Runs on bytes in memory, so neither the extension nor the file size plays a part here.
  for (const auto& c : cases) EXPECT_EQ(outcome_text(excel_workbook_read(c.workbook)), c.expected) << c.label;
}

// Serials 59 and 60 share a day because 1900 had no 29 February. The upper bound is exclusive:
// 2958465.99 is still 9999-12-31, and 2958466 would need a fifth digit in the year. Serial -1
// moves up one day to 0, the epoch 1899-12-30.
TEST(ExcelSerialDate, The1900SystemWithItsLeapDay) {
  const struct {
    double serial;
    bool date1904;
    std::optional<std::string> date;
  } cases[] = {
      {1, false, "1900-01-01"},       {59, false, "1900-02-28"},         {60, false, "1900-02-28"},
      {61, false, "1900-03-01"},      {45292.75, false, "2024-01-01"},   {0, true, "1904-01-01"},
      {-1, false, "1899-12-30"},      {2958465.99, false, "9999-12-31"}, {2958466, false, std::nullopt},
      {-700000, false, std::nullopt}, {1e300, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(excel_serial_date(c.serial, c.date1904), c.date) << c.serial;
}

// A value such as 1e21 would be shorter with an exponent, so it shows that the fixed form is kept.
// The sum of 0.1 and 0.2 needs 17 digits to read back as the same double, so no digit may be
// dropped.
TEST(ExcelNumberDisplayText, ShortestWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3"}, {0.25, "0.25"}, {1e21, "1000000000000000000000"}, {-1.5, "-1.5"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(excel_number_display_text(value), text) << value;
}

// A workbook of a few kilobytes whose sheet inflates to more than the
// package's bound: the read ends with the ZIP reader's text, and holds no
// more than a small part of it in memory meanwhile.
// Sheets whose every cell (one column, a header row of "h" and `uses` rows)
// names the one shared string.
std::vector<std::uint8_t> shared_string_workbook(const std::string& shared, const std::vector<int>& uses) {
  // Sheet i is tied together by three names that must agree: its rId in the workbook, the same id
  // in the relationships, and the part name that the relationship targets.
  std::string workbook = std::string("<workbook xmlns=\"") + testing::spreadsheet_ns +
                         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    std::string sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
    // Data starts in sheet row 2, below the header, so the last row is uses + 1.
    for (int row = 2; row <= uses[i] + 1; ++row) {
      const std::string r = std::to_string(row);
      sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>1</v></c></row>";
    }
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheet + "</sheetData></worksheet>");
  }
  parts.emplace_back("xl/workbook.xml", workbook + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  // Index 0 is the header "h" and index 1 the long string; the cells above refer to them by these
  // positions.
  parts.emplace_back("xl/sharedStrings.xml", "<sst><si><t>h</t></si><si><t>" + shared + "</t></si></sst>");
  return testing::packed_parts(parts);
}

// A small workbook may name one long shared string in many cells; the read
// copies it for each, so the text of the whole read is bounded (1 MiB here
// in place of the program's 256 MiB).
TEST(ExcelWorkbookRead, TheTextOfAReadIsBounded) {
  // 64 KiB a copy makes 16 copies exactly 1 MiB, but each header adds a byte. Fifteen copies come
  // to 983,041 bytes and fit; a sixteenth would make 1,048,577 and pass the limit by one.
  const std::string shared(64 << 10, 'x');
  constexpr std::uint64_t limit = 1 << 20;
  // In the second case the first sheet uses 655,361 bytes, so the second is refused at its sixth
  // copy; with an allowance per sheet both would pass.
  const struct {
    const char* label;
    std::vector<int> uses;
    const char* expected;  // nullptr: read
  } cases[] = {
      {"one sheet naming it in 1,000 cells", {1000}, "S1: maximum 1 MiB of text"},
      {"sheets within the bound one by one, not together", {10, 10}, "S2: maximum 1 MiB of text"},
      {"just within the bound", {15}, nullptr},
  };
  for (const auto& c : cases) {
    const auto workbook = shared_string_workbook(shared, c.uses);
    // Confirms that the input itself is small: 1,000 copies of the string would take 62.5 MiB, yet
    // the packed workbook stays under 128 KiB.
    ASSERT_LT(workbook.size(), 128u << 10) << c.label;
    const auto read = excel_workbook_read(workbook, limit);
    if (c.expected) {
      ASSERT_FALSE(read) << c.label;
      EXPECT_EQ(read.error().message, c.expected) << c.label;
    } else {
      ASSERT_TRUE(read) << c.label << ": " << read.error().message;
      ASSERT_EQ(read->size(), 1u);
      EXPECT_EQ((*read)[0].rows.size(), 15u);
      // Checks the last row, so the copies must be whole up to the end and not cut at some point.
      EXPECT_EQ((*read)[0].rows[14][0], shared);
    }
  }
}

// Builds a workbook in which one part is mostly filler. With in_a_tag the filler sits inside an
// attribute value that never closes, so it forms one endless XML token; otherwise it is the text
// of a shared string. The part is left without closing tags, because the read is expected to stop
// before its end.
std::vector<std::uint8_t> inflating_workbook(const std::string& part, std::uint64_t filler_bytes, bool in_a_tag) {
  zip::ZipWriter writer;
  auto put = [&](std::string_view name, std::string_view text) {
    EXPECT_TRUE(writer.start_entry(name, false, {}));
    EXPECT_TRUE(writer.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    EXPECT_TRUE(writer.finish_entry());
  };
  put("xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>");
  put("xl/_rels/workbook.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  EXPECT_TRUE(writer.start_entry(part, true, {}));
  const std::string head = in_a_tag ? "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"" : "<sst><si><t>";
  EXPECT_TRUE(writer.write(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size())));
  const std::vector<std::uint8_t> block(1 << 20, 'x');
  // Writes whole blocks of 1 MiB, so the filler is rounded up to the next block and the test
  // itself never holds the inflated part in memory.
  for (std::uint64_t done = 0; done < filler_bytes; done += block.size()) EXPECT_TRUE(writer.write(block));
  EXPECT_TRUE(writer.finish_entry());
  EXPECT_TRUE(writer.finish());
  return writer.take_bytes();
}

// The child reads with its address space held to 1 GiB, so reading a part
// whole would end it; it writes the outcome to its error output.
[[noreturn]] void read_under_memory_limit(const std::vector<std::uint8_t>& workbook) {
  // Applies to the whole process and cannot be undone there without privileges, so this may run
  // only in a child that ends afterwards.
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
  setrlimit(RLIMIT_AS, &limit);
  auto read = excel_workbook_read(workbook);
  std::cerr << (read ? std::string("read") : read.error().message);
  // The codes are turned around on purpose: a refused workbook is the expected result and exits
  // with 0, a completed read with 1. Being killed for lack of memory matches neither.
  std::exit(read ? 1 : 0);
}

TEST(ExcelWorkbookRead, InflationStopsAtItsBoundUnderAMemoryLimit) {
  // In this style the child starts the test binary afresh and runs this test again up to the
  // EXPECT_EXIT, so it inherits no threads or memory from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each filler is a little larger than the bound it is meant to hit: 8 MiB over for the shared
  // strings, 1 MiB over for the token. The messages differ in their prefix because the first part
  // fails while the workbook is opened and the second while the cells of sheet S are read.
  const struct {
    const char* part;
    std::uint64_t filler;
    bool in_a_tag;
    std::string expected;
  } cases[] = {
      {"xl/sharedStrings.xml", small_part_limit + (8 << 20), false,
       "Unable to read .xlsx workbook: ZIP entry xl/sharedStrings.xml expands past 268435456 bytes"},
      {"xl/worksheets/sheet1.xml", xml_token_limit + (1 << 20), true,
       "S: XML token in xl/worksheets/sheet1.xml runs past 4194304 bytes"},
  };
  for (const auto& c : cases) {
    const auto workbook = inflating_workbook(c.part, c.filler, c.in_a_tag);
    // Shows that the filler is compressed well below its inflated size; a large input would use up
    // the child's address space by itself.
    ASSERT_LT(workbook.size(), 4u << 20);
    // The expected text is matched as a pattern against the child's error output, so a dot in it
    // stands for any character.
    EXPECT_EXIT(read_under_memory_limit(workbook), ::testing::ExitedWithCode(0), c.expected) << c.part;
  }
}

}  // namespace
}  // namespace vontrel::import_export
