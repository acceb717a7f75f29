/*
 * Turns the bytes of an .xlsx workbook into sheet data, either as SheetData values or straight as
 * JSON text. The entry points that take a path check the extension and the size first; then
 * workbook_sheets_read collects the sheets that hold cells, and workbook_walk passes them through
 * sheet_walk to the callbacks of a SheetSink. excel_workbook_read gathers rows in its sink, while
 * excel_workbook_answer walks the same sheets twice, once to measure the text and once to write
 * it. A single TextAllowance spans all sheets of a walk. A failed walk may already have handed
 * over part of a sheet, so its output is dropped.
 */
#include "import_export/excel_reader.hpp"

#include <charconv>
#include <chrono>
#include <functional>
#include <cmath>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "import_export/excel_percentage.hpp"
#include "platform/core/files.hpp"
#include "shared/json_writer.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::import_export {

namespace fs = std::filesystem;

namespace {

// Reached through excel_display_text, which sheet_walk uses for header cells. An error in a data
// cell never gets here: excel_cell_value makes it fail the read.
std::string_view error_display_text(ExcelErrorKind kind) {
  switch (kind) {
    case ExcelErrorKind::Div0:
      return "#DIV/0!";
    case ExcelErrorKind::NA:
      return "#N/A";
    case ExcelErrorKind::Name:
      return "#NAME?";
    case ExcelErrorKind::Null:
      return "#NULL!";
    case ExcelErrorKind::Num:
      return "#NUM!";
    case ExcelErrorKind::Ref:
      return "#REF!";
    case ExcelErrorKind::Value:
      return "#VALUE!";
    case ExcelErrorKind::GettingData:
      return "#DATA!";
  }
  // The kind is cast from the number in cell.flag, so a value outside the enumerators can arrive
  // and still needs a text.
  return "#VALUE!";
}

Result<std::vector<std::uint8_t>> read_workbook_file(const fs::path& path) {
  std::error_code ec;
  // The overload with an error code returns a missing or unreadable file as the system's message
  // instead of throwing.
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(ec.message());
  if (size > workbook_file_limit) return fail("Workbook exceeds 50 MB");
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // One byte more than the limit shows a file that grew since its size was read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(workbook_file_limit) + 1);
  auto got = platform::read_full(file->get(), bytes);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got > workbook_file_limit) return fail("Workbook exceeds 50 MB");
  bytes.resize(*got);
  // The buffer starts at the full limit however small the file is; without this a tiny workbook
  // could hold some 50 MB for the rest of the read.
  bytes.shrink_to_fit();
  return bytes;
}

// What is left of a read's text allowance.
struct TextAllowance {
  std::uint64_t limit;
  std::uint64_t used = 0;
  // False once the read holds more text than it may.
  bool take(std::size_t bytes) {
    // The count only grows, so once one take is refused the later ones are too. Landing exactly on
    // the limit is still allowed.
    used += bytes;
    return used <= limit;
  }
  Error refusal(const std::string& sheet) const {
    // The shift rounds down to whole MiB: a limit of 1,048,576 bytes reads as 1, a limit of 8
    // bytes as 0.
    return Error{fmt::format("{}: maximum {} MiB of text", sheet, limit >> 20)};
  }
};

// A sheet as it is walked: everything of its SheetData but the rows, which
// go to the walk's row sink one at a time.
struct SheetHead {
  std::string name;
  std::uint64_t start_row = 0;
  std::vector<std::string> headers;
  // Pairs of data row and column, both counted from zero inside the used range rather than on the
  // sheet: with headers in row 3 and the first column B, cell B9 becomes (5, 0).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> percentage_cells;
};

// Where a walk hands a sheet: its head (without percentage cells) before
// its rows; each data row, one value per column (null where the cell is
// empty), the values its own to move from; the whole head after the rows.
struct SheetSink {
  std::function<void(const SheetHead& head)> begin;
  std::function<void(std::vector<Json>& values)> row;
  std::function<void(SheetHead head)> end;
};

// A single cursor runs through the cells once, so they must be ordered by row; a cell out of order
// would stop the cursor and leave the rows after it null. Column order within a row does not
// matter, since the column picks the slot.
Result<SheetHead> sheet_walk(const XlsxWorkbook& workbook, const std::string& name, const SheetCells& cells,
                             const CellPositionSet* percentage_positions, TextAllowance& text, const SheetSink& sink) {
  SheetHead sheet;
  sheet.name = name;
  const std::uint64_t header_row = cells.first_row;
  const std::uint32_t c0 = cells.first_column;
  // Needs a sheet with at least one cell; workbook_sheets_read leaves out the empty ones.
  const std::size_t width = cells.last_column - c0 + 1;
  // Rows in the cells count from zero and start_row from one, so this is the header row itself:
  // headers in sheet row 3 have first_row 2 and give 3.
  sheet.start_row = header_row + 1;
  sheet.headers.assign(width, std::string());
  const std::uint64_t data_rows = cells.last_row - header_row;
  std::size_t at = 0;
  for (; at < cells.cells.size() && cells.cells[at].row == header_row; ++at) {
    const SheetCell& cell = cells.cells[at];
    sheet.headers[cell.column - c0] = std::string(shared::trim(excel_display_text(workbook, cells, cell)));
    // The trimmed length is what counts. A column without a header cell keeps its empty string and
    // costs nothing.
    if (!text.take(sheet.headers[cell.column - c0].size())) return std::unexpected(text.refusal(name));
  }
  sink.begin(sheet);
  std::vector<Json> values(width);
  // The columns the last row filled: most rows of a wide sheet fill few.
  std::vector<std::size_t> filled;
  for (std::uint64_t i = 0; i < data_rows; ++i) {
    const std::uint64_t row = header_row + 1 + i;
    // The sink may have moved these values away or left them in place; resetting the filled
    // columns makes the whole row null again without touching up to 256 slots per row.
    for (std::size_t j : filled) values[j] = nullptr;
    filled.clear();
    for (; at < cells.cells.size() && cells.cells[at].row == row; ++at) {
      const SheetCell& cell = cells.cells[at];
      // Counted before the copy is made: one shared string used by every
      // cell of a sheet would otherwise be copied past any memory.
      if ((cell.kind == CellKind::text || cell.kind == CellKind::iso_text) &&
          !text.take(workbook.cell_text(cells, cell).size()))
        return std::unexpected(text.refusal(name));
      auto value = excel_cell_value(workbook, cells, cell);
      // One error cell or impossible date among the data ends the whole read, not just its row.
      if (!value) return std::unexpected(std::move(value.error()));
      // Numbers written out as text (durations, infinities) count too.
      if (cell.kind != CellKind::text && cell.kind != CellKind::iso_text && value->is_string() &&
          !text.take(value->get_ref<const std::string&>().size()))
        return std::unexpected(text.refusal(name));
      const std::size_t j = cell.column - c0;
      // Looks at the converted value, so text such as "15%" in a cell with a percentage format is
      // not listed. The lookup takes sheet positions, while the stored pair is relative to the
      // data.
      if (percentage_positions != nullptr && value->is_number() &&
          percentage_positions->contains(CellPosition{row, cell.column}))
        sheet.percentage_cells.emplace_back(i, j);
      values[j] = std::move(*value);
      filled.push_back(j);
    }
    // Called for rows without any cell as well, with nulls throughout, so the n-th row handed over
    // stays the n-th row below the headers.
    sink.row(values);
  }
  return sheet;
}

// The sheets of a workbook that hold data, with their cells, ready to be
// walked as often as needed.
struct WorkbookSheets {
  // Kept beside the cells because turning a cell into text or a date needs the workbook it came
  // from.
  XlsxWorkbook workbook;
  PercentageCellMap percentages;
  std::vector<std::pair<std::string, SheetCells>> sheets;
};

Result<WorkbookSheets> workbook_sheets_read(std::span<const std::uint8_t> bytes) {
  // Read before the workbook is opened, so a broken styles part fails here with its own message,
  // without the prefix added below.
  auto percentages = xlsx_parts_read(bytes);
  if (!percentages) return std::unexpected(std::move(percentages.error()));
  auto workbook = XlsxWorkbook::open(bytes);
  if (!workbook) return fail(fmt::format("Unable to read .xlsx workbook: {}", workbook.error().message));
  WorkbookSheets read{std::move(*workbook), std::move(*percentages), {}};
  for (std::size_t i = 0; i < read.workbook.sheets().size(); ++i) {
    const std::string& name = read.workbook.sheets()[i].name;
    // One row more than the data limit leaves room for the header row: 100,000 data rows fit,
    // 100,001 do not.
    auto cells = read.workbook.used_range(i, {sheet_data_row_limit + 1, sheet_column_limit});
    if (!cells) return fail(fmt::format("{}: {}", name, cells.error().message));
    // Tested before any cell is converted, so a sheet that is too wide and also holds an error
    // cell reports the limit.
    if (cells->over_limit) return fail(fmt::format("{}: maximum 100,000 data rows and 256 columns", name));
    if (cells->empty()) continue;
    read.sheets.emplace_back(name, std::move(*cells));
  }
  return read;
}

// Walks every sheet in workbook order with one text allowance.
Result<void> workbook_walk(const WorkbookSheets& read, std::uint64_t text_limit, const SheetSink& sink) {
  TextAllowance text{text_limit};
  for (const auto& [name, cells] : read.sheets) {
    auto listed = read.percentages.find(name);
    auto sheet = sheet_walk(read.workbook, name, cells, listed == read.percentages.end() ? nullptr : &listed->second,
                            text, sink);
    if (!sheet) return std::unexpected(std::move(sheet.error()));
    sink.end(std::move(*sheet));
  }
  // Reached with no sink callback made, since sheets without cells were dropped earlier.
  if (read.sheets.empty()) return fail("Workbook contains no data");
  return {};
}

// Text appended, or only counted: the answer is measured first, so that it
// is written into one buffer of its exact size.
class AnswerText {
 public:
  // With a null pointer the object measures; otherwise it appends to the string, which must
  // outlive it.
  explicit AnswerText(std::string* out) : out_(out) {}
  void add(std::string_view text) {
    if (out_ != nullptr) {
      out_->append(text);
    } else {
      // Grows only while measuring, so size() stays 0 on an object that writes.
      size_ += text.size();
    }
  }
  void add_value(const Json& value) {
    if (value.is_null()) return add("null");
    // The length of a number or an escaped string is known only once it is formatted, so measuring
    // does this work too. Clearing the same string for each value avoids a new allocation per
    // cell.
    scratch_.clear();
    shared::append_compact_json(scratch_, value);
    add(scratch_);
  }
  void add_quoted(std::string_view text) {
    scratch_.clear();
    shared::append_json_quoted(scratch_, text);
    add(scratch_);
  }
  std::size_t size() const { return size_; }

 private:
  std::string* out_;
  std::size_t size_ = 0;
  std::string scratch_;
};

// The answer's text, as sheet_data_list_json would have it written: a list
// of {name, startRow, headers, rows[, percentageCells]}.
Result<void> answer_write(const WorkbookSheets& read, std::uint64_t text_limit, AnswerText& out) {
  out.add("[");
  bool first_sheet = true;
  bool first_row = true;
  SheetSink sink;
  sink.begin = [&](const SheetHead& head) {
    out.add(first_sheet ? "{\"name\":" : ",{\"name\":");
    first_sheet = false;
    // Commas between rows start over with each sheet, while first_sheet holds for the whole list.
    first_row = true;
    out.add_quoted(head.name);
    out.add(",\"startRow\":");
    out.add(std::to_string(head.start_row));
    out.add(",\"headers\":[");
    for (std::size_t j = 0; j < head.headers.size(); ++j) {
      if (j > 0) out.add(",");
      out.add_quoted(head.headers[j]);
    }
    out.add("],\"rows\":[");
  };
  // Runs of empty cells are written in one piece.
  std::string nulls;
  // As long as the widest row allowed, so a run of nulls can always be cut from it; this rests on
  // the column limit enforced by workbook_sheets_read.
  for (std::size_t j = 0; j < sheet_column_limit; ++j) nulls += ",null";
  sink.row = [&](std::vector<Json>& values) {
    out.add(first_row ? "[" : ",[");
    first_row = false;
    for (std::size_t j = 0; j < values.size();) {
      std::size_t end = j;
      while (end < values.size() && values[end].is_null()) ++end;
      if (end > j) {
        // Each null takes five characters with its comma, and a run at the start of a row drops
        // the first comma. Three leading nulls take 3 * 5 - 1 = 14 characters, "null,null,null";
        // two after a value take 10, ",null,null".
        const std::size_t skip = j == 0 ? 1 : 0;
        out.add(std::string_view(nulls).substr(skip, (end - j) * 5 - skip));
        j = end;
        continue;
      }
      if (j > 0) out.add(",");
      out.add_value(values[j]);
      ++j;
    }
    out.add("]");
  };
  sink.end = [&](SheetHead head) {
    out.add("]");
    // The pairs are gathered while the rows are walked, so they can only follow the rows. The key
    // is left out when there are none, just as in sheet_data_json.
    if (!head.percentage_cells.empty()) {
      out.add(",\"percentageCells\":[");
      for (std::size_t k = 0; k < head.percentage_cells.size(); ++k) {
        out.add(k > 0 ? ",[" : "[");
        out.add(std::to_string(head.percentage_cells[k].first));
        out.add(",");
        out.add(std::to_string(head.percentage_cells[k].second));
        out.add("]");
      }
      out.add("]");
    }
    out.add("}");
  };
  if (auto walked = workbook_walk(read, text_limit, sink); !walked) return walked;
  out.add("]");
  return {};
}

}  // namespace

std::string excel_number_display_text(double value) {
  // Room for the longest fixed forms: the largest doubles have 309 digits before the point, and
  // the smallest need over 320 characters after it.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

std::optional<std::string> excel_serial_date(double serial, bool date1904) {
  double d = serial;
  // Shifts a 1904 serial to the 1900 count: 0 becomes 1462, which lands on 1904-01-01.
  if (date1904) d += 1462;
  // The 1900 system counts a 29 February 1900 that never existed. Counting from 1899-12-30 is
  // right from 61 on, and smaller serials need one more day: 1 becomes 2 and gives 1900-01-01,
  // while 59 becomes 60 and shares 1900-02-28 with the unshifted 60.
  if (d < 60) d += 1;
  // Rounding to milliseconds lets a serial a hair below midnight count as the next day instead of
  // losing a day to floating-point error.
  double ms = std::round(d * 86'400'000.0);
  if (std::isnan(ms)) ms = 0;
  // Years 1 to 9999: the span a four-digit year can show.
  constexpr double day_ms = 86'400'000.0;
  constexpr double lowest = -693'593.0 * day_ms;    // 0001-01-01 from 1899-12-30
  constexpr double highest = 2'958'466.0 * day_ms;  // 10000-01-01 from 1899-12-30
  // Must come before the cast below, as converting a double too large for the integer type is
  // undefined.
  if (!(ms >= lowest && ms < highest)) return std::nullopt;
  using namespace std::chrono;
  const auto epoch = date::sys_days(date::year{1899} / 12 / 30);
  const auto when = epoch + milliseconds(static_cast<std::int64_t>(ms));
  // Floor, not truncation, so a time before the epoch falls on the day it belongs to.
  const date::year_month_day day{date::floor<date::days>(when)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

std::string excel_display_text(const XlsxWorkbook& workbook, const SheetCells& sheet, const SheetCell& cell) {
  switch (cell.kind) {
    case CellKind::integer:
      return std::to_string(cell.integer);
    case CellKind::number:
    case CellKind::date_time:
      // A date in the header row keeps its serial number as text, such as "45292"; dates among the
      // data are formatted by excel_cell_value.
      return excel_number_display_text(cell.number);
    case CellKind::text:
    case CellKind::iso_text:
      return std::string(workbook.cell_text(sheet, cell));
    case CellKind::boolean:
      return cell.flag != 0 ? "true" : "false";
    case CellKind::error:
      return std::string(error_display_text(static_cast<ExcelErrorKind>(cell.flag)));
  }
  return {};
}

Result<Json> excel_cell_value(const XlsxWorkbook& workbook, const SheetCells& sheet, const SheetCell& cell) {
  switch (cell.kind) {
    case CellKind::integer:
      return Json(cell.integer);
    case CellKind::number:
      // JSON has no infinity or NaN, so such a number goes out as text.
      if (std::isfinite(cell.number)) return Json(cell.number);
      return Json(excel_number_display_text(cell.number));
    case CellKind::text:
    case CellKind::iso_text:
      return Json(std::string(workbook.cell_text(sheet, cell)));
    case CellKind::boolean:
      return Json(cell.flag != 0);
    case CellKind::date_time: {
      // For this kind the flag marks a duration, which has no calendar day and goes out as its
      // number in text: 1.5 days become "1.5". Other kinds use the same field for a truth value or
      // an error code.
      if (cell.flag != 0) return Json(excel_number_display_text(cell.number));
      auto day = excel_serial_date(cell.number, workbook.date1904());
      if (!day) return fail("Invalid Excel date");
      return Json(std::move(*day));
    }
    case CellKind::error:
      return fail(fmt::format("Excel cell error: {}", excel_error_kind_name(static_cast<ExcelErrorKind>(cell.flag))));
  }
  return Json(nullptr);
}

bool has_xlsx_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return shared::eq_ignore_ascii_case(std::string_view(name).substr(dot + 1), "xlsx");
}

Result<std::vector<SheetData>> excel_workbook_load(const fs::path& path) {
  if (!has_xlsx_extension(path)) return fail("Select an .xlsx file");
  auto bytes = read_workbook_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return excel_workbook_read(*bytes);
}

Result<std::vector<SheetData>> excel_workbook_read(std::span<const std::uint8_t> bytes, std::uint64_t text_limit) {
  auto read = workbook_sheets_read(bytes);
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<SheetData> sheets;
  Json rows;
  SheetSink sink;
  // The end callback moves rows away, which leaves it null; without this reset, a later sheet with
  // headers but no data would carry null instead of an empty array.
  sink.begin = [&rows](const SheetHead&) { rows = Json::array(); };
  sink.row = [&rows](std::vector<Json>& values) {
    Json row = Json::array();
    // Moves the elements but not the vector, so the walk's buffer keeps its width for the next
    // row.
    row.get_ref<Json::array_t&>().assign(std::make_move_iterator(values.begin()),
                                         std::make_move_iterator(values.end()));
    rows.push_back(std::move(row));
  };
  sink.end = [&](SheetHead head) {
    sheets.push_back(SheetData{std::move(head.name), head.start_row, std::move(head.headers), std::move(rows),
                               std::move(head.percentage_cells)});
  };
  auto walked = workbook_walk(*read, text_limit, sink);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return sheets;
}

Result<std::string> excel_workbook_answer(const fs::path& path, std::uint64_t text_limit) {
  if (!has_xlsx_extension(path)) return fail("Select an .xlsx file");
  auto bytes = read_workbook_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto read = workbook_sheets_read(*bytes);
  if (!read) return std::unexpected(std::move(read.error()));
  // Both passes run over the same loaded cells, each with a fresh text allowance, so they produce
  // the same text and the reserved size fits exactly.
  AnswerText measure(nullptr);
  if (auto measured = answer_write(*read, text_limit, measure); !measured) return std::unexpected(measured.error());
  std::string text;
  text.reserve(measure.size());
  AnswerText out(&text);
  if (auto written = answer_write(*read, text_limit, out); !written) return std::unexpected(written.error());
  return text;
}

Json sheet_data_json(SheetData sheet) {
  Json out = Json::object();
  // The keys, their order and the optional last one must match what answer_write writes by hand;
  // the two texts are compared byte for byte in the tests.
  out["name"] = sheet.name;
  out["startRow"] = sheet.start_row;
  out["headers"] = sheet.headers;
  out["rows"] = std::move(sheet.rows);
  if (!sheet.percentage_cells.empty()) {
    Json pairs = Json::array();
    for (const auto& [row, column] : sheet.percentage_cells) pairs.push_back(Json::array({row, column}));
    out["percentageCells"] = std::move(pairs);
  }
  return out;
}

Json sheet_data_list_json(std::vector<SheetData> sheets) {
  Json out = Json::array();
  for (SheetData& sheet : sheets) out.push_back(sheet_data_json(std::move(sheet)));
  return out;
}

}  // namespace vontrel::import_export
