/*
 * Reads a workbook into memory in two stages. Opening it gathers the sheet list, the shared
 * strings and one number-format kind per cell style; a sheet is then streamed on request, its
 * cells resolved against those tables, so they must be complete before the first sheet is read.
 * Handlers cannot return errors: a handler records its text, stops the scan, and the caller looks
 * at that text once the scan has returned. Inline and formula texts go into the sheet's arena
 * while shared ones stay in the workbook, and the cell's flag tells the two apart.
 */
#include "import_export/xlsx_reader.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "import_export/cell_reference.hpp"
#include "import_export/number_formats.hpp"
#include "shared/number_text.hpp"

namespace vontrel::import_export {

namespace {

// Collects one string per "si", in order, since cells refer to them by position. An item may hold
// several "t" runs, which are joined: runs "ab" and "c" give "abc". An item without text still
// adds an empty string, so later positions hold.
class SharedStringsScan final : public XmlHandler {
 public:
  std::vector<std::string> strings;
  void start(std::string_view name, const XmlAttributes&) override {
    if (name == "si") {
      strings.emplace_back();
      in_item_ = true;
    } else if (name == "rPh") {
      ++phonetic_depth_;  // reading aids, not the cell's text
    } else if (name == "t" && in_item_ && phonetic_depth_ == 0) {
      in_text_ = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "si")
      in_item_ = false;
    else if (name == "rPh" && phonetic_depth_ > 0)
      --phonetic_depth_;
    else if (name == "t")
      in_text_ = false;
  }
  void text(std::string_view characters) override {
    // in_text_ is set only inside an item, after its string was added, so back() has an element.
    if (in_text_) strings.back().append(characters);
  }

 private:
  bool in_item_ = false;
  bool in_text_ = false;
  int phonetic_depth_ = 0;
};

// The match is exact and case-sensitive; none makes the caller halt the scan with the text it
// could not place.
std::optional<ExcelErrorKind> excel_error_from_text(std::string_view text) {
  static constexpr std::pair<std::string_view, ExcelErrorKind> known[] = {
      {"#DIV/0!", ExcelErrorKind::Div0},  {"#N/A", ExcelErrorKind::NA},
      {"#NAME?", ExcelErrorKind::Name},   {"#NULL!", ExcelErrorKind::Null},
      {"#NUM!", ExcelErrorKind::Num},     {"#REF!", ExcelErrorKind::Ref},
      {"#VALUE!", ExcelErrorKind::Value}, {"#GETTING_DATA", ExcelErrorKind::GettingData},
  };
  for (const auto& [name, kind] : known)
    if (name == text) return kind;
  return std::nullopt;
}

// Streams one worksheet into cells, keeping the used range's bounds and
// stopping once they pass the limit.
class SheetCellScan final : public XmlHandler {
 public:
  // The output, the shared strings and the style kinds are held by reference and must outlive the
  // scan.
  SheetCellScan(SheetCells& out, const std::vector<std::string>& shared, const std::vector<std::uint8_t>& style_kinds,
                UsedRangeLimit limit)
      : out_(out), shared_(shared), style_kinds_(style_kinds), limit_(limit) {}

  // Empty unless a cell could not be read. The scan itself then still returns success, so the
  // caller has to check this as well.
  std::string error;

  void start(std::string_view name, const XmlAttributes& attributes) override {
    if (name == "row") {
      auto r = xml_unsigned(attributes.find("r"));
      // Row numbers are 1-based in the XML and 0-based here. A row without a usable number follows
      // the one before it: r="5" gives 4, and an unnumbered row after it 5. An unnumbered first
      // row is 0.
      row_ = (r && *r > 0) ? *r - 1 : (seen_row_ ? row_ + 1 : 0);
      seen_row_ = true;
      next_column_ = 0;
    } else if (name == "c") {
      in_cell_ = true;
      // The buffers serve every cell in turn, so what the previous cell left must go before this
      // one's text arrives.
      value_.clear();
      has_value_ = false;
      inline_text_.clear();
      has_inline_ = false;
      type_ = std::string(attributes.find("t").value_or("n"));
      style_ = xml_unsigned(attributes.find("s")).value_or(0);
      // The cell's own reference wins over the enclosing row's number and the running column.
      // Without one, the cell sits right after its predecessor: after C7, the next unreferenced
      // cell of that row gets column 3, which is D.
      if (auto reference = attributes.find("r")) {
        auto position = cell_reference_parse(*reference);
        if (!position) return halt(fmt::format("invalid cell reference {}", *reference));
        cell_row_ = position->row;
        cell_column_ = position->column;
      } else {
        cell_row_ = seen_row_ ? row_ : 0;
        cell_column_ = next_column_;
      }
      // Checked here because the column is kept in 64 bits while scanning but narrowed to 32 in
      // finish_cell.
      if (cell_column_ > UINT32_MAX) return halt("cell column out of range");
      next_column_ = cell_column_ + 1;
    } else if (!in_cell_) {
      return;
    } else if (name == "v") {
      in_value_ = true;
      // Set by the tag and not by its characters, so an empty "v" in a "str" cell gives an empty
      // text, while a cell with no "v" gives no cell at all.
      has_value_ = true;
    } else if (name == "is") {
      has_inline_ = true;
    } else if (name == "rPh") {
      ++phonetic_depth_;
    } else if (name == "t" && has_inline_ && phonetic_depth_ == 0) {
      in_inline_text_ = true;
    }
  }

  void end(std::string_view name) override {
    if (name == "v") {
      in_value_ = false;
    } else if (name == "t") {
      in_inline_text_ = false;
    } else if (name == "rPh") {
      if (phonetic_depth_ > 0) --phonetic_depth_;
    } else if (name == "c" && in_cell_) {
      in_cell_ = false;
      finish_cell();
    }
  }

  void text(std::string_view characters) override {
    if (in_value_)
      value_.append(characters);
    else if (in_inline_text_)
      inline_text_.append(characters);
  }

 private:
  void halt(std::string text) {
    error = std::move(text);
    stop();
  }

  // Stores an offset and not a view, because the arena may reallocate as later cells append to it.
  void keep_text(SheetCell& cell, std::string_view text) {
    cell.text.offset = static_cast<std::uint32_t>(out_.text_arena.size());
    cell.text.length = static_cast<std::uint32_t>(text.size());
    out_.text_arena.append(text);
  }

  void finish_cell() {
    SheetCell cell;
    cell.row = cell_row_;
    cell.column = static_cast<std::uint32_t>(cell_column_);
    if (!value_read(cell)) return;
    used_range_add(cell);
  }

  // The cell's value by its type. False for a cell with no value, and once
  // a value that cannot be read has halted the scan.
  bool value_read(SheetCell& cell) {
    if (type_ == "s") {
      if (!has_value_) return false;
      auto index = xml_unsigned(std::string_view(value_));
      // The index must be below the number of shared strings, as cell_text uses it unchecked. With
      // three strings, "2" is the last one accepted and "3" halts the scan.
      if (!index || *index >= shared_.size()) return halted(fmt::format("invalid shared string index {}", value_));
      cell.kind = CellKind::text;
      // Sends cell_text to the shared strings. Cells that go through keep_text leave the flag at 0
      // and are read from the arena.
      cell.flag = 1;
      cell.text.offset = static_cast<std::uint32_t>(*index);
    } else if (type_ == "inlineStr") {
      if (!has_inline_) return false;
      cell.kind = CellKind::text;
      keep_text(cell, inline_text_);
    } else if (type_ == "str") {
      if (!has_value_) return false;
      cell.kind = CellKind::text;
      keep_text(cell, value_);
    } else if (type_ == "b") {
      if (!has_value_) return false;
      cell.kind = CellKind::boolean;
      if (value_ == "1" || value_ == "true")
        cell.flag = 1;
      else if (value_ == "0" || value_ == "false")
        cell.flag = 0;
      else
        return halted(fmt::format("invalid boolean {}", value_));
    } else if (type_ == "e") {
      if (!has_value_) return false;
      auto kind = excel_error_from_text(value_);
      if (!kind) return halted(fmt::format("unsupported error value {}", value_));
      cell.kind = CellKind::error;
      cell.flag = static_cast<std::uint8_t>(*kind);
    } else if (type_ == "d") {
      if (!has_value_) return false;
      cell.kind = CellKind::iso_text;
      keep_text(cell, value_);
    } else if (type_ == "n") {
      return number_read(cell);
    } else {
      return halted(fmt::format("unsupported cell type {}", type_));
    }
    return true;
  }

  // A number, or a date, time or duration by the cell's style.
  bool number_read(SheetCell& cell) {
    // An empty number is treated as a cell without a value, not as a fault.
    if (!has_value_ || value_.empty()) return false;
    auto number = shared::parse_f64_text(value_);
    if (!number) return halted(fmt::format("invalid number {}", value_));
    // A style index past the table falls back to a plain number instead of failing the sheet.
    const auto kind = style_ < style_kinds_.size() ? static_cast<NumberFormatKind>(style_kinds_[style_])
                                                   : NumberFormatKind::number;
    // Dates, times and durations keep their raw serial number; the kind and flag alone say how to
    // take it.
    cell.kind = kind == NumberFormatKind::number ? CellKind::number : CellKind::date_time;
    cell.flag = kind == NumberFormatKind::duration ? 1 : 0;
    cell.number = *number;
    return true;
  }

  // Lets value_read and number_read record an error and return false in one statement, so that
  // finish_cell drops the cell.
  bool halted(std::string text) {
    halt(std::move(text));
    return false;
  }

  // Keeps the cell and widens the used range to it, stopping once the range
  // passes the limit.
  void used_range_add(const SheetCell& cell) {
    // The first kept cell sets all four bounds. Widening from the initial zeros would wrongly
    // stretch the range to A1: a lone C5 must give row 4 and column 2 on both ends.
    if (out_.cells.empty()) {
      out_.first_row = out_.last_row = cell.row;
      out_.first_column = out_.last_column = cell.column;
    } else {
      out_.first_row = std::min(out_.first_row, cell.row);
      out_.last_row = std::max(out_.last_row, cell.row);
      out_.first_column = std::min(out_.first_column, cell.column);
      out_.last_column = std::max(out_.last_column, cell.column);
    }
    out_.cells.push_back(cell);
    // The difference is one less than the row count, hence ">=". With a limit of 10 rows starting
    // at row 2, row 11 passes (9) and row 12 stops the scan (10). The cell that crosses the limit
    // has already been kept.
    if (out_.last_row - out_.first_row >= limit_.rows ||
        std::uint64_t{out_.last_column} - out_.first_column >= limit_.columns) {
      out_.over_limit = true;
      stop();
    }
  }

  SheetCells& out_;
  const std::vector<std::string>& shared_;
  const std::vector<std::uint8_t>& style_kinds_;
  UsedRangeLimit limit_;
  std::uint64_t row_ = 0;
  bool seen_row_ = false;
  std::uint64_t next_column_ = 0;
  bool in_cell_ = false;
  bool in_value_ = false;
  bool in_inline_text_ = false;
  bool has_value_ = false;
  bool has_inline_ = false;
  int phonetic_depth_ = 0;
  std::string type_;
  std::uint64_t style_ = 0;
  std::uint64_t cell_row_ = 0;
  std::uint64_t cell_column_ = 0;
  std::string value_;
  std::string inline_text_;
};

}  // namespace

std::string_view excel_error_kind_name(ExcelErrorKind kind) {
  // Indexed by the enum's value, so the order must follow ExcelErrorKind's declaration.
  static constexpr std::string_view names[] = {"Div0", "NA", "Name", "Null", "Num", "Ref", "Value", "GettingData"};
  return names[static_cast<std::size_t>(kind)];
}

Result<XlsxWorkbook> XlsxWorkbook::open(std::span<const std::uint8_t> bytes) {
  auto package = WorkbookPackage::open(bytes);
  if (!package) return std::unexpected(std::move(package.error()));
  // The package moves into the workbook before any scan, so the scans here and the later sheet
  // scans all go through the same package object.
  XlsxWorkbook workbook(std::move(*package));

  auto list = workbook_sheet_list(workbook.package_);
  if (!list) return std::unexpected(std::move(list.error()));
  if (list->sheets.empty()) return fail("the workbook lists no sheets");
  workbook.sheets_ = std::move(list->sheets);
  workbook.date1904_ = list->date1904;

  SharedStringsScan shared;
  // Only a failed scan is an error; a workbook without this part gets an empty table. Any cell
  // that then asks for a shared string halts its sheet's scan.
  if (auto scanned = workbook.package_.scan("xl/sharedStrings.xml", shared); !scanned)
    return std::unexpected(std::move(scanned.error()));
  workbook.shared_strings_ = std::move(shared.strings);

  WorkbookStylesScan styles;
  if (auto scanned = workbook.package_.scan("xl/styles.xml", styles); !scanned)
    return std::unexpected(std::move(scanned.error()));
  for (const std::string& id : styles.cell_format_ids) {
    // A code defined in the workbook takes precedence over the built-in meaning of the same id.
    // One kind is added per cell format, keeping style_kinds_ aligned with the style index.
    auto custom = styles.custom_codes.find(id);
    const NumberFormatKind kind = custom != styles.custom_codes.end() ? format_code_kind(custom->second)
                                                                      : builtin_number_format_kind(id);
    workbook.style_kinds_.push_back(static_cast<std::uint8_t>(kind));
  }
  return workbook;
}

// Each call streams the part anew and caches nothing. The sheet index must be valid, since at()
// throws on one past the end.
Result<SheetCells> XlsxWorkbook::used_range(std::size_t sheet, UsedRangeLimit limit) {
  const WorkbookSheetEntry& entry = sheets_.at(sheet);
  if (!entry.target) return fail("the sheet's relationship is missing");
  const std::string part = package_part_name(*entry.target);
  SheetCells out;
  SheetCellScan scan(out, shared_strings_, style_kinds_, limit);
  auto scanned = package_.scan(part, scan, package_expansion_limit);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  // Unlike the optional tables read by open, a listed sheet whose part is absent is an error.
  if (!*scanned) return fail(fmt::format("the sheet part {} is missing", part));
  if (!scan.error.empty()) return fail(std::move(scan.error));
  // Partial cells are returned as they came, neither sorted nor freed of duplicates, so a caller
  // must look at over_limit before relying on either.
  if (out.over_limit) return out;
  // Rows and cells normally come in order; a later cell at the same place
  // replaces an earlier one.
  const auto before = [](const SheetCell& a, const SheetCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  // Stability matters: cells at one position must stay in file order for the last of them to win
  // below.
  if (!std::is_sorted(out.cells.begin(), out.cells.end(), before))
    std::stable_sort(out.cells.begin(), out.cells.end(), before);
  // Compacts in place; kept never passes i, so nothing is overwritten before it is read. A1=1,
  // A1=2, B1=3 becomes A1=2, B1=3.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.cells.size(); ++i) {
    if (kept > 0 && out.cells[kept - 1].row == out.cells[i].row && out.cells[kept - 1].column == out.cells[i].column)
      out.cells[kept - 1] = out.cells[i];
    else
      out.cells[kept++] = out.cells[i];
  }
  out.cells.resize(kept);
  return out;
}

std::string_view XlsxWorkbook::cell_text(const SheetCells& sheet, const SheetCell& cell) const {
  // For text and ISO text cells only, as other kinds use the flag and the union differently. The
  // view points into the workbook or the sheet and lives no longer than its owner.
  if (cell.flag == 1) return shared_strings_[cell.text.offset];
  return std::string_view(sheet.text_arena).substr(cell.text.offset, cell.text.length);
}

}  // namespace vontrel::import_export
