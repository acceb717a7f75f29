#pragma once
// The import templates installed with the program: opened in the program
// the desktop associates with workbooks, or else copied into the user's
// Downloads under a name not yet taken.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// Where the templates lie under the program's resource folder.
inline constexpr std::string_view excel_templates_folder = "static/templates";

struct ExcelTemplateSaveResult {
  bool saved = false;  // true: a copy went into Downloads
  std::string filename;
  std::string path;
};
Json excel_template_result_json(const ExcelTemplateSaveResult& result);

// The template file of an import ("items", "prices", "balance",
// "customers", "suppliers"; exact letter case).
Result<std::string> excel_template_name(std::string_view mode);

struct ExcelTemplateServices {
  // Opens a file in its associated program; an Err when that is not possible.
  std::function<Result<void>(const std::filesystem::path&)> open;
  std::function<Result<std::filesystem::path>()> downloads;
};

Result<ExcelTemplateSaveResult> excel_template_copy(const std::filesystem::path& template_path,
                                                    const ExcelTemplateServices& services);

}  // namespace vontrel::import_export
