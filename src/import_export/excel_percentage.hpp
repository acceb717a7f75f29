#pragma once
// Which cells of a workbook carry a percentage number format. A reader of
// the cell values sees 15% as the plain number 0.15, so the import screens
// learn from this map which columns hold percentages.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "import_export/cell_reference.hpp"
#include "shared/error.hpp"

namespace vontrel::import_export {

struct CellPositionHash {
  std::size_t operator()(const CellPosition& p) const noexcept {
    return std::hash<std::uint64_t>{}(p.row * 0x9E3779B97F4A7C15ull ^ p.column);
  }
};
using CellPositionSet = std::unordered_set<CellPosition, CellPositionHash>;

// Sheet name to the 0-based positions of its percentage cells. A listed
// sheet whose relationship resolves has an entry, possibly empty.
using PercentageCellMap = std::map<std::string, CellPositionSet>;

// Whether the first section of a number format code shows a bare percent
// sign (not quoted, not escaped, not a width or fill character).
bool format_code_is_percentage(std::string_view format_code);

// Reads the styles, the sheet list and the worksheets' cell styles. Fails
// with the ZIP reader's text (not a ZIP, a part that cannot be inflated or
// runs past its bound) or the XML reader's (malformed part).
Result<PercentageCellMap> xlsx_parts_read(std::span<const std::uint8_t> workbook_bytes);

}  // namespace vontrel::import_export
