#pragma once
// The workbook part's sheet list, resolved through its relationships: what
// both the percentage scan and the cell reader start from.
#include <optional>
#include <string>
#include <unordered_map>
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

// The styles part's number formats: the custom codes by their id text (a
// later one replaces an earlier), and the numFmtId text of each cell format
// (empty for one without), which a cell's style index selects.
class WorkbookStylesScan final : public XmlHandler {
 public:
  std::unordered_map<std::string, std::string> custom_codes;
  std::vector<std::string> cell_format_ids;
  void start(std::string_view name, const XmlAttributes& attributes) override;
  void end(std::string_view name) override;

 private:
  bool in_cell_formats_ = false;
};

}  // namespace vontrel::import_export
