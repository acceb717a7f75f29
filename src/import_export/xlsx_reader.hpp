#pragma once
// The cell reader for workbooks: the sheet list, the shared strings, the
// number formats that make a number a date or a duration, and each sheet's
// used range streamed cell by cell. Errors are this reader's own texts.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import_export/workbook_package.hpp"
#include "import_export/workbook_parts.hpp"
#include "shared/error.hpp"

namespace vontrel::import_export {

enum class ExcelErrorKind : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

enum class CellKind : std::uint8_t { integer, number, text, boolean, date_time, iso_text, error };

// One cell with a value (cells that only carry a style are not kept).
struct SheetCell {
  std::uint64_t row = 0;  // 0-based sheet position
  std::uint32_t column = 0;
  CellKind kind = CellKind::number;
  // boolean: the value; date_time: a duration rather than a date;
  // error: the ExcelErrorKind; text and iso_text: the text is a shared one.
  std::uint8_t flag = 0;
  union {
    double number;
    std::int64_t integer;
    struct {
      std::uint32_t offset;  // into the sheet's text arena, or the shared index
      std::uint32_t length;
    } text;
  };
  SheetCell() : integer(0) {}
};

// Stops a sheet's scan as soon as its used range grows past these.
struct UsedRangeLimit {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
};

// A sheet's cells in row, then column order, and the used range's bounds.
struct SheetCells {
  std::vector<SheetCell> cells;
  std::string text_arena;
  std::uint64_t first_row = 0, last_row = 0;
  std::uint32_t first_column = 0, last_column = 0;
  bool over_limit = false;  // the scan stopped at the limit; cells are partial
  bool empty() const { return cells.empty(); }
};

class XlsxWorkbook {
 public:
  // The bytes must outlive the workbook.
  static Result<XlsxWorkbook> open(std::span<const std::uint8_t> bytes);

  const std::vector<WorkbookSheetEntry>& sheets() const { return sheets_; }
  bool date1904() const { return date1904_; }
  Result<SheetCells> used_range(std::size_t sheet, UsedRangeLimit limit);
  // The text of a text or ISO text cell.
  std::string_view cell_text(const SheetCells& sheet, const SheetCell& cell) const;

 private:
  explicit XlsxWorkbook(WorkbookPackage package) : package_(std::move(package)) {}
  WorkbookPackage package_;
  std::vector<WorkbookSheetEntry> sheets_;
  bool date1904_ = false;
  std::vector<std::string> shared_strings_;
  // For each cell format (style index): its number format's kind.
  std::vector<std::uint8_t> style_kinds_;
};

std::string_view excel_error_kind_name(ExcelErrorKind kind);

}  // namespace vontrel::import_export
