/*
 * Finds the cells of an .xlsx workbook that are formatted as percentages, going by style and not
 * by value. The style table is first reduced to a set of percentage style indexes; each sheet is
 * then streamed through a scan that settles a cell's style and collects its position. Styles have
 * to be read first because sheets hold only indexes into that table.
 */
#include "import_export/excel_percentage.hpp"

#include <optional>
#include <unordered_map>
#include <vector>

#include "import_export/workbook_package.hpp"
#include "import_export/workbook_parts.hpp"

namespace vontrel::import_export {

namespace {

// Both bounds are 1-based and inclusive, as in the sheet XML.
struct ColumnStyleRange {
  std::uint64_t min, max, style;
};

class PercentSheetScan final : public XmlHandler {
 public:
  PercentSheetScan(const std::unordered_set<std::uint64_t>& percentage_styles, CellPositionSet& cells)
      : percentage_styles_(percentage_styles), cells_(cells) {}

  void start(std::string_view name, const XmlAttributes& attributes) override {
    if (name == "col") {
      auto min = xml_unsigned(attributes.find("min"));
      auto max = xml_unsigned(attributes.find("max"));
      auto style = xml_unsigned(attributes.find("style"));
      if (min && max && style) columns_.push_back({*min, *max, *style});
    } else if (name == "row") {
      row_style_ = xml_unsigned(attributes.find("s"));
    } else if (name == "c") {
      auto reference = attributes.find("r");
      if (!reference) return;
      auto position = cell_reference_parse(*reference);
      if (!position) return;
      std::optional<std::uint64_t> style = xml_unsigned(attributes.find("s"));
      // A cell's own style wins, then its row's; columns are searched only when neither names one.
      if (!style) style = row_style_;
      if (!style) {
        // Positions count from 0 and column ranges from 1: cell B2 has column 1 and is looked up
        // as 2.
        const std::uint64_t column = position->column + 1;
        for (auto it = columns_.rbegin(); it != columns_.rend(); ++it) {
          if (it->min <= column && it->max >= column) {
            style = it->style;
            break;
          }
        }
      }
      // A cell with no style anywhere uses index 0, the default format.
      if (percentage_styles_.contains(style.value_or(0))) cells_.insert(*position);
    }
  }
  void end(std::string_view name) override {
    if (name == "row") row_style_.reset();
  }

 private:
  const std::unordered_set<std::uint64_t>& percentage_styles_;
  CellPositionSet& cells_;
  std::vector<ColumnStyleRange> columns_;
  std::optional<std::uint64_t> row_style_;
};

}  // namespace

// Only the first section counts: `0%;0` is a percentage, while `0;0%` and `0\%` are not.
bool format_code_is_percentage(std::string_view format_code) {
  bool quoted = false;
  for (std::size_t i = 0; i < format_code.size(); ++i) {
    const char c = format_code[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == '%') {
      return true;
    } else if (c == ';') {
      return false;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the escaped, width or fill character
    }
  }
  return false;
}

Result<PercentageCellMap> xlsx_parts_read(std::span<const std::uint8_t> workbook_bytes) {
  auto package = WorkbookPackage::open(workbook_bytes);
  if (!package) return std::unexpected(std::move(package.error()));

  WorkbookStylesScan styles;
  auto has_styles = package->scan("xl/styles.xml", styles);
  if (!has_styles) return std::unexpected(std::move(has_styles.error()));
  if (!*has_styles) return PercentageCellMap{};

  std::unordered_set<std::uint64_t> percentage_styles;
  for (std::size_t k = 0; k < styles.cell_format_ids.size(); ++k) {
    const std::string& id = styles.cell_format_ids[k];
    auto listed = styles.custom_codes.find(id);
    // 9 and 10 are the built-in formats 0% and 0.00%, which need no listed code. The position k,
    // not the format id, is what cells refer to.
    if (id == "9" || id == "10" || (listed != styles.custom_codes.end() && format_code_is_percentage(listed->second)))
      percentage_styles.insert(k);
  }
  // With no percentage style the sheets are not scanned, and the map has no sheet entries.
  if (percentage_styles.empty()) return PercentageCellMap{};

  auto sheets = workbook_sheet_list(*package);
  if (!sheets) return std::unexpected(std::move(sheets.error()));

  PercentageCellMap map;
  for (const WorkbookSheetEntry& sheet : sheets->sheets) {
    if (!sheet.target) continue;  // no entry for a sheet whose relationship does not resolve
    CellPositionSet cells;
    PercentSheetScan scan(percentage_styles, cells);
    auto scanned = package->scan(package_part_name(*sheet.target), scan, package_expansion_limit);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    map[sheet.name] = std::move(cells);
  }
  return map;
}

}  // namespace vontrel::import_export
