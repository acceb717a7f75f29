#include "accounting/fb_wire/statement_columns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "accounting/fb_wire/byte_cursor.hpp"
#include "accounting/fb_wire/protocol.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

// Days from Firebird's day zero (1858-11-17) to 1970-01-01.
constexpr long firebird_epoch_offset = 40587;
constexpr std::size_t max_columns = 4096;

Timestamp timestamp_from(std::int32_t date, std::uint32_t time) {
  Timestamp stamp;
  const std::chrono::year_month_day day{
      std::chrono::sys_days{std::chrono::days{static_cast<long>(date) - firebird_epoch_offset}}};
  stamp.year = static_cast<int>(day.year());
  stamp.month = static_cast<unsigned>(day.month());
  stamp.day = static_cast<unsigned>(day.day());
  time %= 24u * 3600u * 10000u;
  stamp.hour = time / (3600u * 10000u);
  stamp.minute = (time / (60u * 10000u)) % 60u;
  stamp.second = (time / 10000u) % 60u;
  stamp.fraction = time % 10000u;
  return stamp;
}

Result<std::int64_t> info_integer(ByteCursor& cursor) {
  auto length = cursor.little_endian(2);
  if (!length) return std::unexpected(length.error());
  if (*length > 8) return fail(malformed_answer(fmt::format("an integer item of {} bytes", *length)));
  auto value = cursor.little_endian(*length);
  if (!value) return std::unexpected(value.error());
  // Sign-extend the item's own width.
  if (*length > 0 && *length < 8 && ((*value >> (8 * *length - 1)) & 1u) != 0) {
    *value |= ~std::uint64_t{0} << (8 * *length);
  }
  return static_cast<std::int64_t>(*value);
}

Result<std::string> info_text(ByteCursor& cursor) {
  auto length = cursor.little_endian(2);
  if (!length) return std::unexpected(length.error());
  auto text = cursor.take(*length);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

Result<std::string> checked_text(std::string bytes) {
  if (!shared::utf8_is_valid(bytes)) return fail("error: Found column with an invalid UTF-8 string");
  return bytes;
}

Result<void> read_column_items(ByteCursor& cursor, StatementDescription& out, std::size_t expected) {
  ColumnDescription* column = nullptr;
  while (true) {
    auto item = cursor.byte();
    if (!item) return std::unexpected(item.error());
    if (*item == info_sql_describe_end) {
      if (column == nullptr) return fail(malformed_answer("a column end without a column"));
      column = nullptr;
      // Every column ends with its own end mark; the last one ends the list.
      if (out.columns.size() == expected) return {};
      continue;
    }
    if (*item == info_truncated) return fail(malformed_answer("the statement description was cut short"));
    if (*item == info_sql_sqlda_seq) {
      auto seq = info_integer(cursor);
      if (!seq) return std::unexpected(seq.error());
      if (*seq != static_cast<std::int64_t>(out.columns.size()) + 1 || out.columns.size() >= expected) {
        return fail(malformed_answer(fmt::format("column number {} out of order", *seq)));
      }
      out.columns.emplace_back();
      column = &out.columns.back();
      continue;
    }
    if (column == nullptr) return fail(malformed_answer(fmt::format("column item {} before its number", *item)));
    switch (*item) {
      case info_sql_type:
      case info_sql_sub_type:
      case info_sql_scale:
      case info_sql_length:
      case info_sql_null_ind: {
        auto value = info_integer(cursor);
        if (!value) return std::unexpected(value.error());
        const auto v = static_cast<std::int32_t>(*value);
        if (*item == info_sql_type) column->type = v & ~1;
        if (*item == info_sql_sub_type) column->sub_type = v;
        if (*item == info_sql_scale) column->scale = v;
        if (*item == info_sql_length) column->length = v;
        break;
      }
      case info_sql_field:
      case info_sql_relation:
      case info_sql_owner:
      case info_sql_alias: {
        auto text = info_text(cursor);
        if (!text) return std::unexpected(text.error());
        if (*item == info_sql_alias) column->alias = std::move(*text);
        break;
      }
      default:
        return fail(malformed_answer(fmt::format("statement description item {}", *item)));
    }
  }
}

Result<void> check_length(const ColumnDescription& column) {
  if (column.length < 0 || static_cast<std::size_t>(column.length) > max_answer_buffer) {
    return fail(malformed_answer(fmt::format("a column length of {}", column.length)));
  }
  return {};
}

}  // namespace

std::string describe_items() {
  return std::string{static_cast<char>(info_sql_stmt_type),
                     static_cast<char>(info_sql_select),
                     static_cast<char>(info_sql_describe_vars),
                     static_cast<char>(info_sql_sqlda_seq),
                     static_cast<char>(info_sql_type),
                     static_cast<char>(info_sql_sub_type),
                     static_cast<char>(info_sql_scale),
                     static_cast<char>(info_sql_length),
                     static_cast<char>(info_sql_null_ind),
                     static_cast<char>(info_sql_field),
                     static_cast<char>(info_sql_relation),
                     static_cast<char>(info_sql_owner),
                     static_cast<char>(info_sql_alias),
                     static_cast<char>(info_sql_describe_end),
                     static_cast<char>(info_end)};
}

Result<StatementDescription> parse_description(std::string_view info) {
  ByteCursor cursor(info);
  StatementDescription out;
  while (!cursor.at_end()) {
    auto item = cursor.byte();
    if (!item) return std::unexpected(item.error());
    switch (*item) {
      case info_end:
        return out;
      case info_truncated:
        return fail(malformed_answer("the statement description was cut short"));
      case info_sql_stmt_type: {
        auto type = info_integer(cursor);
        if (!type) return std::unexpected(type.error());
        out.statement_type = static_cast<std::int32_t>(*type);
        break;
      }
      case info_sql_select: {
        auto vars = cursor.byte();
        if (!vars) return std::unexpected(vars.error());
        if (*vars != info_sql_describe_vars) return fail(malformed_answer("a select list without its count"));
        auto count = info_integer(cursor);
        if (!count) return std::unexpected(count.error());
        if (*count < 0 || static_cast<std::uint64_t>(*count) > max_columns) {
          return fail(malformed_answer(fmt::format("{} columns", *count)));
        }
        const auto expected = static_cast<std::size_t>(*count);
        out.columns.clear();
        out.columns.reserve(expected);
        if (expected > 0) {
          if (auto read = read_column_items(cursor, out, expected); !read) return std::unexpected(read.error());
        }
        break;
      }
      default:
        return fail(malformed_answer(fmt::format("statement information item {}", *item)));
    }
  }
  return fail(malformed_answer("statement information without an end mark"));
}

Result<std::string> output_layout(const std::vector<ColumnDescription>& columns) {
  std::string blr;
  auto add16 = [&blr](std::size_t value) {
    blr += static_cast<char>(value & 0xFF);
    blr += static_cast<char>((value >> 8) & 0xFF);
  };
  blr += static_cast<char>(blr_version5);
  blr += static_cast<char>(blr_begin);
  blr += static_cast<char>(blr_message);
  blr += '\0';
  add16(columns.size() * 2);
  for (const ColumnDescription& column : columns) {
    switch (column.type) {
      case sql_text:
      case sql_varying: {
        if (auto checked = check_length(column); !checked) return std::unexpected(checked.error());
        if (column.length > 0xFFFF) return fail(malformed_answer("a text column longer than 65535 bytes"));
        blr += static_cast<char>(column.type == sql_text ? blr_text : blr_varying);
        add16(static_cast<std::size_t>(column.length));
        break;
      }
      case sql_short:
      case sql_long:
      case sql_int64:
        blr += static_cast<char>(column.type == sql_short ? blr_short : column.type == sql_long ? blr_long : blr_int64);
        blr += static_cast<char>(static_cast<std::int8_t>(column.scale));
        break;
      case sql_float:
        blr += static_cast<char>(blr_float);
        break;
      case sql_double:
      case sql_d_float:
        blr += static_cast<char>(blr_double);
        break;
      case sql_timestamp:
        blr += static_cast<char>(blr_timestamp);
        break;
      case sql_type_date:
        blr += static_cast<char>(blr_sql_date);
        break;
      case sql_type_time:
        blr += static_cast<char>(blr_sql_time);
        break;
      case sql_boolean:
        blr += static_cast<char>(blr_bool);
        break;
      default:
        return fail(fmt::format("error: Unsupported column type ({} {})", column.type, column.sub_type));
    }
    blr += static_cast<char>(blr_short);
    blr += '\0';
  }
  blr += static_cast<char>(blr_end);
  blr += static_cast<char>(blr_eoc);
  return blr;
}

namespace {

// A text column: CHAR comes at its full declared length, VARCHAR with its
// own length; either must be UTF-8.
Result<ColumnValue> text_value(PacketStream& stream, const ColumnDescription& column) {
  Result<std::string> bytes;
  if (column.type == sql_text) {
    if (auto checked = check_length(column); !checked) return std::unexpected(checked.error());
    bytes = stream.opaque(static_cast<std::size_t>(column.length));
  } else {
    bytes = stream.buffer(static_cast<std::size_t>(std::max(column.length, 0)));
  }
  if (!bytes) return std::unexpected(bytes.error());
  auto text = checked_text(std::move(*bytes));
  if (!text) return std::unexpected(text.error());
  return ColumnValue{std::move(*text)};
}

// A scaled integer (NUMERIC, DECIMAL) reads as a double.
Result<ColumnValue> integer_value(PacketStream& stream, const ColumnDescription& column) {
  std::int64_t number = 0;
  if (column.type == sql_int64) {
    auto read = stream.int64();
    if (!read) return std::unexpected(read.error());
    number = *read;
  } else {
    auto read = stream.int32();
    if (!read) return std::unexpected(read.error());
    number = *read;
  }
  if (column.scale != 0) return ColumnValue{static_cast<double>(number) * std::pow(10.0, column.scale)};
  return ColumnValue{number};
}

Result<ColumnValue> floating_value(PacketStream& stream, const ColumnDescription& column) {
  if (column.type == sql_float) {
    auto bits = stream.int32();
    if (!bits) return std::unexpected(bits.error());
    float f = 0;
    static_assert(sizeof f == 4);
    std::memcpy(&f, &*bits, 4);
    return ColumnValue{static_cast<double>(f)};
  }
  auto bits = stream.int64();
  if (!bits) return std::unexpected(bits.error());
  double d = 0;
  std::memcpy(&d, &*bits, 8);
  return ColumnValue{d};
}

// A date is a day number, a time a count of 1/10000 seconds; a timestamp
// is the two.
Result<ColumnValue> time_value(PacketStream& stream, const ColumnDescription& column) {
  std::int32_t date = firebird_epoch_offset;
  if (column.type != sql_type_time) {
    auto day = stream.int32();
    if (!day) return std::unexpected(day.error());
    date = *day;
  }
  std::uint32_t time = 0;
  if (column.type != sql_type_date) {
    auto read = stream.int32();
    if (!read) return std::unexpected(read.error());
    time = static_cast<std::uint32_t>(*read);
  }
  return ColumnValue{timestamp_from(date, time)};
}

Result<ColumnValue> column_value(PacketStream& stream, const ColumnDescription& column) {
  switch (column.type) {
    case sql_text:
    case sql_varying:
      return text_value(stream, column);
    case sql_short:
    case sql_long:
    case sql_int64:
      return integer_value(stream, column);
    case sql_float:
    case sql_double:
    case sql_d_float:
      return floating_value(stream, column);
    case sql_timestamp:
    case sql_type_date:
    case sql_type_time:
      return time_value(stream, column);
    case sql_boolean: {
      auto flag = stream.opaque(1);
      if (!flag) return std::unexpected(flag.error());
      return ColumnValue{(*flag)[0] != 0};
    }
    default:
      return fail(fmt::format("error: Unsupported column type ({} {})", column.type, column.sub_type));
  }
}

}  // namespace

Result<Row> read_row(PacketStream& stream, const std::vector<ColumnDescription>& columns) {
  auto bitmap = stream.opaque((columns.size() + 7) / 8);
  if (!bitmap) return std::unexpected(bitmap.error());
  Row row;
  row.reserve(columns.size());
  for (std::size_t n = 0; n < columns.size(); ++n) {
    auto name = checked_text(columns[n].alias);
    if (!name) return std::unexpected(name.error());
    const bool is_null = ((static_cast<std::uint8_t>((*bitmap)[n / 8]) >> (n % 8)) & 1u) != 0;
    if (is_null) {
      row.push_back(Column{std::move(*name), ColumnValue{}});
      continue;
    }
    auto value = column_value(stream, columns[n]);
    if (!value) return std::unexpected(value.error());
    row.push_back(Column{std::move(*name), std::move(*value)});
  }
  return row;
}

Result<std::uint64_t> parse_changed_rows(std::string_view info) {
  ByteCursor cursor(info);
  auto item = cursor.byte();
  if (!item) return std::unexpected(item.error());
  if (*item != info_sql_records) return fail(malformed_answer(fmt::format("records item {}", *item)));
  auto length = cursor.little_endian(2);
  if (!length) return std::unexpected(length.error());
  auto body = cursor.take(*length);
  if (!body) return std::unexpected(body.error());
  ByteCursor counts(*body);
  std::uint64_t changed = 0;
  while (!counts.at_end()) {
    auto kind = counts.byte();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == info_end) break;
    auto count = info_integer(counts);
    if (!count) return std::unexpected(count.error());
    if (*kind == info_req_insert_count || *kind == info_req_update_count || *kind == info_req_delete_count) {
      changed += static_cast<std::uint64_t>(*count);
    }
  }
  return changed;
}

}  // namespace vontrel::accounting::fb_wire
