/*
 * Converts between spreadsheet letters and 0-based column numbers, and reads whole cell
 * references. Both directions treat letters as digits 1 to 26 with no zero, which is why each has
 * a correction by one.
 */
#include "import_export/cell_reference.hpp"

#include <algorithm>

namespace vontrel::import_export {

std::optional<CellPosition> cell_reference_parse(std::string_view reference) {
  const auto digit = std::find_if(reference.begin(), reference.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digit == reference.end()) return std::nullopt;
  constexpr std::uint64_t max = UINT64_MAX;
  std::uint64_t column = 0;
  // Takes A as 1, so "AA10" gives 1, then 1 * 26 + 1 = 27; with the final subtraction the result
  // is row 9, column 26.
  for (auto it = reference.begin(); it != digit; ++it) {
    char c = *it;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    const std::uint64_t letter = static_cast<std::uint64_t>(c - 'A' + 1);
    // Tests before multiplying, because unsigned arithmetic would wrap silently into a wrong but
    // plausible column.
    if (column > (max - letter) / 26) return std::nullopt;
    column = column * 26 + letter;
  }
  std::uint64_t row = 0;
  for (auto it = digit; it != reference.end(); ++it) {
    if (*it < '0' || *it > '9') return std::nullopt;
    const std::uint64_t value = static_cast<std::uint64_t>(*it - '0');
    if (row > (max - value) / 10) return std::nullopt;
    row = row * 10 + value;
  }
  // Column 0 means that no letters came before the digits; refusing both zeros also keeps the
  // subtractions below from wrapping.
  if (column == 0 || row == 0) return std::nullopt;
  return CellPosition{row - 1, column - 1};
}

std::string column_letters(std::uint64_t index) {
  std::string letters;
  while (true) {
    letters.insert(letters.begin(), static_cast<char>('A' + index % 26));
    if (index < 26) break;
    // The minus one accounts for the missing zero digit: 255 gives V (255 % 26 = 21), then 255 /
    // 26 - 1 = 8 gives I, hence IV.
    index = index / 26 - 1;
  }
  return letters;
}

}  // namespace vontrel::import_export
