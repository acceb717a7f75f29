#pragma once
// Saving exported rows as a workbook the user places with a save dialog.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// The name the save dialog proposes: the last component of `filename`
// (either slash separates), else "StockItems.xlsx".
std::string export_default_file_name(std::string_view filename);

// Builds the workbook (its refusals come before any dialog), asks where to
// save it and writes it there whole or not at all. None when the user
// cancelled the dialog.
Result<std::optional<std::filesystem::path>> excel_workbook_save(std::string_view filename,
                                                                 const std::vector<std::string>& headers,
                                                                 const Json& rows, commands::AppHandle& app);

}  // namespace vontrel::import_export
