#pragma once
// A1-style cell references: reading the `r` attribute of a cell and naming
// a column by its letters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vontrel::import_export {

struct CellPosition {
  std::uint64_t row = 0;  // 0-based
  std::uint64_t column = 0;
  bool operator==(const CellPosition&) const = default;
};

// Letters (either case) then decimal digits, both present and non-zero;
// none for anything else, a "$" included, or a number past 64 bits.
std::optional<CellPosition> cell_reference_parse(std::string_view reference);

// Bijective base 26 of a 0-based column index: 0 is A, 25 Z, 26 AA, 255 IV.
std::string column_letters(std::uint64_t index);

}  // namespace vontrel::import_export
