/*
 * Turns rows into a saved workbook in a fixed order: build the bytes in memory, ask for a place,
 * check the extension, then write. An error stops the chain at its step, while a cancelled dialog
 * is a success that holds no path.
 */
#include "import_export/excel_workbook_save.hpp"

#include <fmt/format.h>

#include "import_export/excel_reader.hpp"
#include "import_export/xlsx_writer.hpp"
#include "platform/core/atomic_file.hpp"

namespace vontrel::import_export {

namespace fs = std::filesystem;

std::string export_default_file_name(std::string_view filename) {
  // "out/May.xlsx" gives "May.xlsx"; "out/" leaves an empty component and so falls back to the
  // default.
  const auto separator = filename.find_last_of("/\\");
  const std::string_view last = separator == std::string_view::npos ? filename : filename.substr(separator + 1);
  if (last.empty() || last == "." || last == "..") return "StockItems.xlsx";
  return std::string(last);
}

Result<std::optional<fs::path>> excel_workbook_save(std::string_view filename, const std::vector<std::string>& headers,
                                                    const Json& rows, commands::AppHandle& app) {
  auto bytes = xlsx_workbook_write(headers, rows);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto chosen = app.choose_save_file("Export to Excel file", {{"Excel workbook", {"xlsx"}}},
                                     export_default_file_name(filename));
  if (!chosen) return std::optional<fs::path>();
  // The user can type another name in the dialog, so the extension is checked before anything is
  // written.
  if (!has_xlsx_extension(*chosen)) return fail("Save with an .xlsx filename");
  // A failed write must not cost the user the workbook already saved there.
  if (auto written = platform::write_file_atomically(*chosen, std::span<const std::uint8_t>(*bytes)); !written)
    return fail(fmt::format("Unable to save workbook: {}", written.error().message));
  return std::optional<fs::path>(*chosen);
}

}  // namespace vontrel::import_export
