#include "import_export/excel_reader.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "import_export/excel_percentage.hpp"
#include "platform/core/files.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::import_export {

namespace fs = std::filesystem;

namespace {

std::string_view error_display_text(ExcelErrorKind kind) {
  switch (kind) {
    case ExcelErrorKind::Div0: return "#DIV/0!";
    case ExcelErrorKind::NA: return "#N/A";
    case ExcelErrorKind::Name: return "#NAME?";
    case ExcelErrorKind::Null: return "#NULL!";
    case ExcelErrorKind::Num: return "#NUM!";
    case ExcelErrorKind::Ref: return "#REF!";
    case ExcelErrorKind::Value: return "#VALUE!";
    case ExcelErrorKind::GettingData: return "#DATA!";
  }
  return "#VALUE!";
}

Result<std::vector<std::uint8_t>> read_workbook_file(const fs::path& path) {
  std::error_code ec;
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
  bytes.shrink_to_fit();
  return bytes;
}

// What is left of a read's text allowance.
struct TextAllowance {
  std::uint64_t limit;
  std::uint64_t used = 0;
  // False once the read holds more text than it may.
  bool take(std::size_t bytes) {
    used += bytes;
    return used <= limit;
  }
  Error refusal(const std::string& sheet) const {
    return Error{fmt::format("{}: maximum {} MiB of text", sheet, limit >> 20)};
  }
};

Result<SheetData> sheet_data_from_cells(const XlsxWorkbook& workbook, const std::string& name,
                                        const SheetCells& cells, const CellPositionSet* percentage_positions,
                                        TextAllowance& text) {
  SheetData sheet;
  sheet.name = name;
  const std::uint64_t header_row = cells.first_row;
  const std::uint32_t c0 = cells.first_column;
  const std::size_t width = cells.last_column - c0 + 1;
  sheet.start_row = header_row + 1;
  sheet.headers.assign(width, std::string());
  sheet.rows = Json::array();
  const std::uint64_t data_rows = cells.last_row - header_row;
  std::size_t at = 0;
  for (; at < cells.cells.size() && cells.cells[at].row == header_row; ++at) {
    const SheetCell& cell = cells.cells[at];
    sheet.headers[cell.column - c0] = std::string(shared::trim(excel_display_text(workbook, cells, cell)));
    if (!text.take(sheet.headers[cell.column - c0].size())) return std::unexpected(text.refusal(name));
  }
  for (std::uint64_t i = 0; i < data_rows; ++i) {
    const std::uint64_t row = header_row + 1 + i;
    Json values = Json::array();
    values.get_ref<Json::array_t&>().assign(width, Json(nullptr));
    for (; at < cells.cells.size() && cells.cells[at].row == row; ++at) {
      const SheetCell& cell = cells.cells[at];
      // Counted before the copy is made: one shared string used by every
      // cell of a sheet would otherwise be copied past any memory.
      if ((cell.kind == CellKind::text || cell.kind == CellKind::iso_text) &&
          !text.take(workbook.cell_text(cells, cell).size()))
        return std::unexpected(text.refusal(name));
      auto value = excel_cell_value(workbook, cells, cell);
      if (!value) return std::unexpected(std::move(value.error()));
      // Numbers written out as text (durations, infinities) count too.
      if (cell.kind != CellKind::text && cell.kind != CellKind::iso_text && value->is_string() &&
          !text.take(value->get_ref<const std::string&>().size()))
        return std::unexpected(text.refusal(name));
      const std::size_t j = cell.column - c0;
      if (percentage_positions != nullptr && value->is_number() &&
          percentage_positions->contains(CellPosition{row, cell.column}))
        sheet.percentage_cells.emplace_back(i, j);
      values[j] = std::move(*value);
    }
    sheet.rows.push_back(std::move(values));
  }
  return sheet;
}

}  // namespace

std::string excel_number_display_text(double value) {
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

std::optional<std::string> excel_serial_date(double serial, bool date1904) {
  double d = serial;
  if (date1904) d += 1462;
  if (d < 60) d += 1;
  double ms = std::round(d * 86'400'000.0);
  if (std::isnan(ms)) ms = 0;
  // Years 1 to 9999: the span a four-digit year can show.
  constexpr double day_ms = 86'400'000.0;
  constexpr double lowest = -693'593.0 * day_ms;   // 0001-01-01 from 1899-12-30
  constexpr double highest = 2'958'466.0 * day_ms;  // 10000-01-01 from 1899-12-30
  if (!(ms >= lowest && ms < highest)) return std::nullopt;
  using namespace std::chrono;
  const auto epoch = date::sys_days(date::year{1899} / 12 / 30);
  const auto when = epoch + milliseconds(static_cast<std::int64_t>(ms));
  const date::year_month_day day{date::floor<date::days>(when)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

std::string excel_display_text(const XlsxWorkbook& workbook, const SheetCells& sheet, const SheetCell& cell) {
  switch (cell.kind) {
    case CellKind::integer: return std::to_string(cell.integer);
    case CellKind::number:
    case CellKind::date_time: return excel_number_display_text(cell.number);
    case CellKind::text:
    case CellKind::iso_text: return std::string(workbook.cell_text(sheet, cell));
    case CellKind::boolean: return cell.flag != 0 ? "true" : "false";
    case CellKind::error: return std::string(error_display_text(static_cast<ExcelErrorKind>(cell.flag)));
  }
  return {};
}

Result<Json> excel_cell_value(const XlsxWorkbook& workbook, const SheetCells& sheet, const SheetCell& cell) {
  switch (cell.kind) {
    case CellKind::integer: return Json(cell.integer);
    case CellKind::number:
      if (std::isfinite(cell.number)) return Json(cell.number);
      return Json(excel_number_display_text(cell.number));
    case CellKind::text:
    case CellKind::iso_text: return Json(std::string(workbook.cell_text(sheet, cell)));
    case CellKind::boolean: return Json(cell.flag != 0);
    case CellKind::date_time: {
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
  auto percentages = xlsx_parts_read(bytes);
  if (!percentages) return std::unexpected(std::move(percentages.error()));
  auto workbook = XlsxWorkbook::open(bytes);
  if (!workbook) return fail(fmt::format("Unable to read .xlsx workbook: {}", workbook.error().message));

  std::vector<SheetData> sheets;
  TextAllowance text{text_limit};
  for (std::size_t i = 0; i < workbook->sheets().size(); ++i) {
    const std::string& name = workbook->sheets()[i].name;
    auto cells = workbook->used_range(i, {sheet_data_row_limit + 1, sheet_column_limit});
    if (!cells) return fail(fmt::format("{}: {}", name, cells.error().message));
    if (cells->over_limit) return fail(fmt::format("{}: maximum 100,000 data rows and 256 columns", name));
    if (cells->empty()) continue;
    auto listed = percentages->find(name);
    auto sheet = sheet_data_from_cells(*workbook, name, *cells, listed == percentages->end() ? nullptr : &listed->second,
                                       text);
    if (!sheet) return std::unexpected(std::move(sheet.error()));
    sheets.push_back(std::move(*sheet));
  }
  if (sheets.empty()) return fail("Workbook contains no data");
  return sheets;
}

Json sheet_data_json(SheetData sheet) {
  Json out = Json::object();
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
