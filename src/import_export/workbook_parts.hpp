#pragma once
// The workbook part's sheet list, resolved through its relationships: what
// both the percentage scan and the cell reader start from.
#include <optional>
#include <string>
#include <vector>

#include "import_export/workbook_package.hpp"
#include "shared/error.hpp"

namespace vontrel::import_export {

struct WorkbookSheetEntry {
  std::string name;
  // The relationship's target; none when the sheet's id does not resolve
  // (or names an external target).
  std::optional<std::string> target;
};

struct WorkbookSheetList {
  std::vector<WorkbookSheetEntry> sheets;  // every named sheet, in workbook order
  bool date1904 = false;
};

// Reads "xl/_rels/workbook.xml.rels" and "xl/workbook.xml"; an absent part
// counts as an empty one.
Result<WorkbookSheetList> workbook_sheet_list(WorkbookPackage& package);

}  // namespace vontrel::import_export
