#pragma once
// JSON text that comes from outside the program (a page's command payload,
// a legacy request body, a hosted server's reply) read into a free value by
// the records' own reader: strict JSON, and objects and arrays nested at most
// 127 levels deep (the 128th fails with the reader's "recursion limit
// exceeded" and its position). Copies of a value and the compact writer
// recurse once per level, so a deeper value must never get in.
#include <expected>
#include <string_view>

#include "records/read_error.hpp"
#include "records/record_io.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

// Pure and safe on any thread. Errors carry the reader's message and the
// position in text; `end` says what may follow the value.
std::expected<Json, ReadError> read_json_text(std::string_view text, TextEnd end = TextEnd::white_space);

}  // namespace vontrel::records
