#pragma once
// The select list of a prepared statement, as the server describes it in
// its information answer, the row layout this client asks the server to
// send, and the reading of one fetched row in that layout.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_value.hpp"
#include "accounting/fb_wire/packet_stream.hpp"

namespace vontrel::accounting::fb_wire {

struct ColumnDescription {
  std::int32_t type = 0;  // without the nullable bit
  std::int32_t sub_type = 0;
  std::int32_t scale = 0;
  std::int32_t length = 0;
  std::string alias;
};

struct StatementDescription {
  std::int32_t statement_type = 0;
  std::vector<ColumnDescription> columns;
};

// The information items asked for with the prepare request.
std::string describe_items();

// Reads the answer to describe_items(). A truncated answer, an item that
// runs past the buffer or a column number out of order is malformed.
Result<StatementDescription> parse_description(std::string_view info);

// The output message layout; fails for column kinds this client does not
// read (blobs, arrays).
Result<std::string> output_layout(const std::vector<ColumnDescription>& columns);

// One row: the null bitmap, then each non-null value.
Result<Row> read_row(PacketStream& stream, const std::vector<ColumnDescription>& columns);

// The number of rows changed, from the answer to the records item.
Result<std::uint64_t> parse_changed_rows(std::string_view info);

}  // namespace vontrel::accounting::fb_wire
