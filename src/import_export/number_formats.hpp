#pragma once
// Telling dates and durations from plain numbers by their number format: a
// workbook stores both as serial numbers of days.
#include <string_view>

namespace vontrel::import_export {

enum class NumberFormatKind { number, date_time, duration };

// A built-in format id (as the style gives it) without a custom code.
NumberFormatKind builtin_number_format_kind(std::string_view format_id);

// A custom format code: a duration when it holds an elapsed-time bracket
// ([h], [mm], [ss]...), a date-time when it holds a date or time letter
// (d, m, y, h, s) outside quotes, escapes and brackets, else a number.
NumberFormatKind format_code_kind(std::string_view format_code);

}  // namespace vontrel::import_export
