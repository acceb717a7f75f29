#pragma once
// Reading import workbooks for the front end: the file checks, the sheets
// that hold data, each with its header row, its data rows as JSON values
// and the positions of its percentage cells; for the front end, the same as
// JSON text written without the values.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "import_export/xlsx_reader.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

inline constexpr std::uint64_t workbook_file_limit = 52'428'800;
inline constexpr std::uint64_t sheet_data_row_limit = 100'000;
inline constexpr std::uint64_t sheet_column_limit = 256;
// The text of one read, headers and values of every sheet together: a
// shared string is stored once but copied for every cell that uses it.
inline constexpr std::uint64_t workbook_text_limit = std::uint64_t{256} << 20;

struct SheetData {
  std::string name;
  std::uint64_t start_row = 0;  // 1-based sheet row of the header row
  std::vector<std::string> headers;
  Json rows;  // array of arrays, one value per column
  std::vector<std::pair<std::uint64_t, std::uint64_t>> percentage_cells;
};

// {name, startRow, headers, rows[, percentageCells]}
Json sheet_data_json(SheetData sheet);
Json sheet_data_list_json(std::vector<SheetData> sheets);

// The checks of the path and the file, then excel_workbook_read.
Result<std::vector<SheetData>> excel_workbook_load(const std::filesystem::path& path);
Result<std::vector<SheetData>> excel_workbook_read(std::span<const std::uint8_t> bytes,
                                                   std::uint64_t text_limit = workbook_text_limit);

// The read_import_xlsx answer: excel_workbook_load's sheets as the compact
// JSON text of sheet_data_list_json, written straight from the cells into
// one buffer of the answer's size, with no tree of values. Rows of empty
// cells make a small workbook's answer large; this keeps the memory of the
// read close to the answer's own size.
Result<std::string> excel_workbook_answer(const std::filesystem::path& path,
                                          std::uint64_t text_limit = workbook_text_limit);

// A data cell's JSON value; an error cell or a date without a calendar day
// fails.
Result<Json> excel_cell_value(const XlsxWorkbook& workbook, const SheetCells& sheet, const SheetCell& cell);

// A header cell's text, untrimmed.
std::string excel_display_text(const XlsxWorkbook& workbook, const SheetCells& sheet, const SheetCell& cell);

// The shortest text that reads back as the same double, never in exponent
// form, without a fraction part when the value is whole.
std::string excel_number_display_text(double value);

// The calendar date ("%Y-%m-%d") of a serial day number in the 1900 date
// system (1904 when asked), or none when it has no calendar date.
std::optional<std::string> excel_serial_date(double serial, bool date1904);

// Whether the path's last component has the extension xlsx in any letter
// case (".xlsx" alone has none).
bool has_xlsx_extension(const std::filesystem::path& path);

}  // namespace vontrel::import_export
