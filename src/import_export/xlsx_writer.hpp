#pragma once
// Writing a one-sheet workbook ("Items") from a header row and rows of JSON
// values: five fixed parts, text as inline strings, no styles.
#include <cstdint>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// The workbook's bytes (a ZIP archive); touches no file. Refuses no or more
// than 256 headers, more than 100,000 rows, a row of another length, and a
// text cell longer than 32,767 characters.
Result<std::vector<std::uint8_t>> xlsx_workbook_write(const std::vector<std::string>& headers, const Json& rows);

// The worksheet part alone (what xlsx_workbook_write packs last).
Result<std::string> xlsx_worksheet_text(const std::vector<std::string>& headers, const Json& rows);

// A number cell's text: integers in decimal, other numbers in the shortest
// round-trip digits (3.0, 0.25, 1e16, 1.5e-7).
std::string xlsx_number_text(const Json& number);

// The four parts that never change, by entry name, in archive order.
struct XlsxFixedPart {
  const char* name;
  const char* text;
};
extern const XlsxFixedPart xlsx_fixed_parts[4];

}  // namespace vontrel::import_export
