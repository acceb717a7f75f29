/*
 * Turns the workbook's XML parts into plain tables: a sheet list with resolved targets, and the
 * number formats behind the cell styles. The relationships are scanned first, because the sheet
 * scan looks each sheet's id up in the finished map while it streams. The styles scan stands
 * apart; its caller runs it over the styles part and reads its two public tables afterwards.
 */
#include "import_export/workbook_parts.hpp"

#include <unordered_map>

namespace vontrel::import_export {

namespace {

class RelationshipScan final : public XmlHandler {
 public:
  std::unordered_map<std::string, std::string> targets;
  void start(std::string_view name, const XmlAttributes& attributes) override {
    if (name != "Relationship") return;
    // An external target names nothing inside the package, so its id stays out of the map and a
    // sheet using it ends up without a target.
    if (attributes.find("TargetMode") == std::optional<std::string_view>("External")) return;
    auto id = attributes.find("Id");
    auto target = attributes.find("Target");
    if (id && target) targets[std::string(*id)] = std::string(*target);
  }
};

class SheetListScan final : public XmlHandler {
 public:
  explicit SheetListScan(const std::unordered_map<std::string, std::string>& targets) : targets_(targets) {}
  WorkbookSheetList list;

  void start(std::string_view name, const XmlAttributes& attributes) override {
    if (name == "workbookPr") {
      auto flag = attributes.find("date1904");
      list.date1904 = flag == std::optional<std::string_view>("1") || flag == std::optional<std::string_view>("true");
      return;
    }
    if (name != "sheet") return;
    auto sheet_name = attributes.find("name");
    if (!sheet_name) return;
    WorkbookSheetEntry entry{std::string(*sheet_name), std::nullopt};
    // The prefix bound to the relationships namespace is the document's choice, so "r:id" and
    // "rel:id" both match.
    if (auto id = attributes.find_suffix(":id")) {
      auto target = targets_.find(std::string(*id));
      if (target != targets_.end()) entry.target = target->second;
    }
    list.sheets.push_back(std::move(entry));
  }

 private:
  const std::unordered_map<std::string, std::string>& targets_;
};

}  // namespace

void WorkbookStylesScan::start(std::string_view name, const XmlAttributes& attributes) {
  if (name == "numFmt") {
    auto id = attributes.find("numFmtId");
    auto code = attributes.find("formatCode");
    if (id && code) custom_codes[std::string(*id)] = std::string(*code);
  } else if (name == "cellXfs") {
    // Other lists in the styles part hold xf elements too; a cell's style index counts those
    // inside cellXfs.
    in_cell_formats_ = true;
  } else if (name == "xf" && in_cell_formats_) {
    // An xf without numFmtId still takes a slot, or later indexes would shift: with the second of
    // three lacking it, index 2 must still reach the third.
    cell_format_ids.emplace_back(attributes.find("numFmtId").value_or(""));
  }
}

void WorkbookStylesScan::end(std::string_view name) {
  if (name == "cellXfs") in_cell_formats_ = false;
}

Result<WorkbookSheetList> workbook_sheet_list(WorkbookPackage& package) {
  RelationshipScan relationships;
  if (auto scanned = package.scan("xl/_rels/workbook.xml.rels", relationships); !scanned)
    return std::unexpected(std::move(scanned.error()));
  SheetListScan sheets(relationships.targets);
  if (auto scanned = package.scan("xl/workbook.xml", sheets); !scanned)
    return std::unexpected(std::move(scanned.error()));
  return std::move(sheets.list);
}

}  // namespace vontrel::import_export
