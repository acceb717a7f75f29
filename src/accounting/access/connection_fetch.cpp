/*
 * Executes prepared Firebird statements and turns what the client library delivers into
 * ColumnValue rows for a RowSink. The output columns must pass through prepare_output before the
 * execute, since it picks the types and the room the library fills, and read_value decodes those
 * types. Each fetch overwrites the buffers of the same Sqlda; read_row copies them into one reused
 * vector, which the sink gets before the next fetch. A blob column delivers just an id, and its
 * bytes take further calls in the same transaction, tr_.
 */
#include "accounting/access/connection.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstring>

#include "accounting/access/fb_client.hpp"
#include "accounting/access/native_connection.hpp"

namespace vontrel::accounting::native_client {
namespace {

// 1970-01-01 in Firebird's days: the date of a bare time of day.
constexpr auto unix_epoch_date = static_cast<ISC_DATE>((std::chrono::sys_days{} - firebird_day_zero).count());

// An ISC_TIME counts ten-thousandths of a second since midnight, and the divisions peel off the
// units. 495302500 gives hour 13 (divided by 36000000), minute 825 % 60 = 45, second 49530 % 60 =
// 30 and fraction 2500.
Timestamp timestamp_from(ISC_DATE date, ISC_TIME time) {
  const std::chrono::year_month_day day{firebird_day_zero + std::chrono::days{date}};
  Timestamp stamp;
  stamp.year = static_cast<int>(day.year());
  stamp.month = static_cast<unsigned>(day.month());
  stamp.day = static_cast<unsigned>(day.day());
  stamp.hour = time / (3600u * 10000u);
  stamp.minute = (time / (60u * 10000u)) % 60u;
  stamp.second = (time / 10000u) % 60u;
  stamp.fraction = time % 10000u;
  return stamp;
}

// The bytes of a fetched CHAR or VARCHAR value.
std::string_view fetched_text(const XSQLVAR& var) {
  // The low bit of sqltype is the nullable flag and is masked off before comparing. A VARCHAR
  // starts with a two-byte length and may be shorter than its column; a CHAR has no prefix and
  // comes at its full sqllen, padding included. The view points into the fetch buffer, so the next
  // fetch overwrites it.
  if ((var.sqltype & ~1) == SQL_VARYING) {
    std::uint16_t length = 0;
    std::memcpy(&length, var.sqldata, 2);
    return {var.sqldata + 2, length};
  }
  return {var.sqldata, static_cast<std::size_t>(var.sqllen)};
}

}  // namespace

// A procedure call answers its one row with the execute itself.
Result<void> NativeConnection::execute_procedure(Statement& statement, XSQLDA* in, Sqlda& out, RowSink* rows) {
  auto execute2 = VONTREL_FB_ENTRY(lib_, isc_dsql_execute2);
  if (!execute2) return std::unexpected(execute2.error());
  ISC_STATUS_ARRAY status{};
  if ((*execute2)(status, &tr_, &statement.handle, SQLDA_VERSION1, in, out.da()) != 0) {
    return std::unexpected(status_error(status));
  }
  // The procedure has run by now; without a sink its output row is dropped unread.
  if (rows == nullptr) return {};
  std::vector<ColumnValue> values;
  if (auto read = read_row(out, values); !read) return read;
  auto names = column_names(out);
  if (!names) return std::unexpected(names.error());
  rows->columns(*names);
  rows->row(values);
  return {};
}

// The output columns' names (their aliases), checked as text.
Result<std::vector<std::string>> NativeConnection::column_names(Sqlda& out) {
  std::vector<std::string> names;
  for (short i = 0; i < out.count(); ++i) {
    auto name = checked_text(std::string(out.var(i).aliasname, out.var(i).aliasname_length));
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

// The fetched row's values into `values`, one per output column. A text
// goes into the text its place held for the row before, so a long fetch
// does not allocate every row's texts anew.
Result<void> NativeConnection::read_row(Sqlda& out, std::vector<ColumnValue>& values) {
  values.resize(static_cast<std::size_t>(out.count()));
  for (short i = 0; i < out.count(); ++i) {
    ColumnValue& place = values[static_cast<std::size_t>(i)];
    const XSQLVAR& var = out.var(i);
    const short type = static_cast<short>(var.sqltype & ~1);
    const bool null = var.sqlind != nullptr && *var.sqlind < 0;
    if (!null && (type == SQL_TEXT || type == SQL_VARYING)) {
      const std::string_view bytes = fetched_text(var);
      if (auto checked = check_text(bytes); !checked) return checked;
      // A sink may have moved the last text out, as RowCollector does, so nothing may rely on the
      // old content; assign replaces it whole.
      if (std::string* held = std::get_if<std::string>(&place.value)) {
        held->assign(bytes);
      } else {
        place.value.emplace<std::string>(bytes);
      }
      continue;
    }
    // Nulls come this way too, whatever their type: the empty ColumnValue must replace what the
    // row before left here.
    auto value = read_value(out.var(i));
    if (!value) return std::unexpected(value.error());
    place = std::move(*value);
  }
  return {};
}

// Executes the statement and, when it has output columns, fetches every row:
// into `rows` when given, else only to the end of the cursor.
Result<void> NativeConnection::execute_and_fetch(Statement& statement, XSQLDA* in, Sqlda& out, bool has_output,
                                                 RowSink* rows) {
  auto execute = VONTREL_FB_ENTRY(lib_, isc_dsql_execute);
  if (!execute) return std::unexpected(execute.error());
  ISC_STATUS_ARRAY status{};
  if ((*execute)(status, &tr_, &statement.handle, SQLDA_VERSION1, in) != 0) {
    return std::unexpected(status_error(status));
  }
  if (!has_output) return {};
  auto fetch = VONTREL_FB_ENTRY(lib_, isc_dsql_fetch);
  if (!fetch) return std::unexpected(fetch.error());
  auto names = column_names(out);
  if (!names) return std::unexpected(names.error());
  // Given before the first fetch, so a result without rows still tells the sink its columns.
  if (rows != nullptr) rows->columns(*names);
  std::vector<ColumnValue> values;
  while (true) {
    const ISC_STATUS fetched = (*fetch)(status, &statement.handle, SQLDA_VERSION1, out.da());
    // A fetch answers 0 with a row and 100 at the end of the cursor; tested after the error check,
    // the end would be reported as a failure.
    if (fetched == 100) break;
    if (fetched != 0) return std::unexpected(status_error(status));
    // Fetched but not decoded. A selectable procedure does its work as its rows are fetched, so
    // the loop must still reach the end.
    if (rows == nullptr) continue;
    if (auto read = read_row(out, values); !read) return read;
    rows->row(values);
  }
  return {};
}

// Joins the blob's segments into one string without keeping their borders; an empty blob gives an
// empty string. The transaction that fetched the id must still be open.
Result<std::string> NativeConnection::read_blob(ISC_QUAD id) {
  auto open = VONTREL_FB_ENTRY(lib_, isc_open_blob);
  auto get = VONTREL_FB_ENTRY(lib_, isc_get_segment);
  auto close_blob = VONTREL_FB_ENTRY(lib_, isc_close_blob);
  if (!open) return std::unexpected(open.error());
  if (!get) return std::unexpected(get.error());
  if (!close_blob) return std::unexpected(close_blob.error());
  ISC_STATUS_ARRAY status{};
  isc_blob_handle blob = 0;
  if ((*open)(status, &db_, &tr_, &blob, &id) != 0) return std::unexpected(status_error(status));
  std::string bytes;
  std::array<char, 32768> buffer;
  while (true) {
    unsigned short got = 0;
    const ISC_STATUS result = (*get)(status, &blob, &got, static_cast<unsigned short>(buffer.size()), buffer.data());
    if (result == isc_segstr_eof) break;
    // isc_segment is no failure: the segment was longer than the buffer and the next call brings
    // more of it. A segment of 50000 bytes comes as 32768 with isc_segment, then 17232 with 0.
    if (result != 0 && result != isc_segment) {
      // Taken before the blob is closed, and the close writes to a vector of its own, so the first
      // error is the one reported.
      Error text = status_error(status);
      ISC_STATUS_ARRAY ignored{};
      (*close_blob)(ignored, &blob);
      return std::unexpected(std::move(text));
    }
    bytes.append(buffer.data(), got);
  }
  (*close_blob)(status, &blob);
  return bytes;
}

// Rewrites each column's description to the type it is to be delivered in and gives it room; the
// conversion happens during the fetch. Unscaled integers of the three widths become INT64 and
// floating types DOUBLE, so read_value needs one case for each.
Result<void> NativeConnection::prepare_output(Sqlda& out) {
  for (short i = 0; i < out.count(); ++i) {
    XSQLVAR& var = out.var(i);
    const short type = static_cast<short>(var.sqltype & ~1);
    std::size_t length = 0;
    switch (type) {
      case SQL_TEXT:
        length = static_cast<std::size_t>(var.sqllen);
        break;
      case SQL_VARYING:
        length = static_cast<std::size_t>(var.sqllen) + 2;
        break;
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        // The server converts a scaled value (NUMERIC, DECIMAL) to double.
        var.sqltype = var.sqlscale != 0 ? SQL_DOUBLE : SQL_INT64;
        // Cleared after the type was chosen from it: a NUMERIC(9,2) stored as 12345 with scale -2
        // is to arrive as the double 123.45, with no scale left to apply.
        var.sqlscale = 0;
        var.sqllen = 8;
        length = 8;
        break;
      case SQL_FLOAT:
      case SQL_D_FLOAT:
      case SQL_DOUBLE:
        var.sqltype = SQL_DOUBLE;
        var.sqllen = 8;
        length = 8;
        break;
      case SQL_TIMESTAMP:
        length = sizeof(ISC_TIMESTAMP);
        break;
      case SQL_TYPE_DATE:
        length = sizeof(ISC_DATE);
        break;
      case SQL_TYPE_TIME:
        length = sizeof(ISC_TIME);
        break;
      case SQL_BLOB:
        if (var.sqlsubtype != 0 && var.sqlsubtype != 1) {
          return fail(fmt::format("error: Unsupported column type ({} {})", type, var.sqlsubtype));
        }
        length = sizeof(ISC_QUAD);
        break;
      case SQL_BOOLEAN:
        length = 1;
        break;
      case SQL_NULL:
        length = 0;
        break;
      default:
        return fail(fmt::format("error: Unsupported column type ({} {})", type, var.sqlsubtype));
    }
    // The low bit lets the column answer null through sqlind, which read_row and read_value test
    // before they look at the data.
    var.sqltype = static_cast<short>(var.sqltype | 1);
    out.allocate(i, length);
  }
  return {};
}

Result<ColumnValue> NativeConnection::read_value(XSQLVAR& var) {
  if (var.sqlind != nullptr && *var.sqlind < 0) return ColumnValue{};
  const short type = static_cast<short>(var.sqltype & ~1);
  const char* data = var.sqldata;
  switch (type) {
    case SQL_TEXT:
    case SQL_VARYING: {
      auto text = checked_text(std::string(fetched_text(var)));
      if (!text) return std::unexpected(text.error());
      return ColumnValue{std::move(*text)};
    }
    case SQL_INT64: {
      std::int64_t value = 0;
      std::memcpy(&value, data, 8);
      return ColumnValue{value};
    }
    case SQL_DOUBLE: {
      double value = 0;
      std::memcpy(&value, data, 8);
      return ColumnValue{value};
    }
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP value;
      std::memcpy(&value, data, sizeof value);
      return ColumnValue{timestamp_from(value.timestamp_date, value.timestamp_time)};
    }
    case SQL_TYPE_DATE: {
      ISC_DATE value;
      std::memcpy(&value, data, sizeof value);
      return ColumnValue{timestamp_from(value, 0)};
    }
    case SQL_TYPE_TIME: {
      // A time of day on 1970-01-01.
      ISC_TIME value;
      std::memcpy(&value, data, sizeof value);
      return ColumnValue{timestamp_from(unix_epoch_date, value)};
    }
    case SQL_BLOB: {
      ISC_QUAD id;
      std::memcpy(&id, data, sizeof id);
      auto bytes = read_blob(id);
      if (!bytes) return std::unexpected(bytes.error());
      // Subtype 1 is text and must pass the text check; the other one prepare_output admits, 0, is
      // handed on as raw bytes.
      if (var.sqlsubtype == 1) {
        auto text = checked_text(std::move(*bytes));
        if (!text) return std::unexpected(text.error());
        return ColumnValue{std::move(*text)};
      }
      return ColumnValue{Binary{std::move(*bytes)}};
    }
    case SQL_BOOLEAN:
      return ColumnValue{data[0] != 0};
    case SQL_NULL:
      return ColumnValue{};
    default:
      return fail(fmt::format("error: Unsupported column type ({} {})", type, var.sqlsubtype));
  }
}

}  // namespace vontrel::accounting::native_client
