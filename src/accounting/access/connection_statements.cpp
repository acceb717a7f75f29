/*
 * Takes SQL text and parameters through one statement's whole life inside a transaction, and
 * answers with rows or a count of changed records. The public calls wrap run(), which prepares,
 * describes and binds the parameters, readies the output columns, executes, and asks for the count
 * when no sink was given. That order matters: binding needs the described parameters, and the
 * bound values must stay in place until the execute is over. A statement without parameters or
 * rows can skip all this through execute_uncounted. Rows reach the caller through a RowSink, which
 * query() fills a vector with.
 */
#include "accounting/access/connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "accounting/access/fb_client.hpp"
#include "accounting/access/native_connection.hpp"

namespace vontrel::accounting::native_client {
namespace {

// The reverse of the fetch side's timestamp_from: days counted from firebird_day_zero, and
// ten-thousandths of a second since midnight. 00:01:02 with fraction 5 gives 62 * 10000 + 5 =
// 620005. A whole day is 864000000, which fits 32 bits.
ISC_TIMESTAMP isc_timestamp_from(const Timestamp& stamp) {
  const std::chrono::sys_days day = std::chrono::year{stamp.year} / std::chrono::month{stamp.month} /
                                    std::chrono::day{stamp.day};
  ISC_TIMESTAMP out;
  out.timestamp_date = static_cast<ISC_DATE>((day - firebird_day_zero).count());
  out.timestamp_time =
      static_cast<ISC_TIME>(((stamp.hour * 60u + stamp.minute) * 60u + stamp.second) * 10000u + stamp.fraction);
  return out;
}

// Reads a number stored least significant byte first: the bytes 44 and 1 give 44 + 256 = 300. The
// cast to unsigned char keeps bytes above 127 from spreading their sign. A length of 0 gives 0,
// and bytes past the eighth are ignored.
std::uint64_t read_le(const char* data, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length && i < 8; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  }
  return value;
}

// Looks up all five entry points before run() allocates a statement, so a client library lacking
// one is reported before the server is asked for anything.
Result<StatementCalls> statement_calls(const FbLibrary& lib) {
  auto allocate = VONTREL_FB_ENTRY(lib, isc_dsql_allocate_statement);
  auto prepare = VONTREL_FB_ENTRY(lib, isc_dsql_prepare);
  auto describe = VONTREL_FB_ENTRY(lib, isc_dsql_describe);
  auto describe_bind = VONTREL_FB_ENTRY(lib, isc_dsql_describe_bind);
  auto sql_info = VONTREL_FB_ENTRY(lib, isc_dsql_sql_info);
  if (!allocate) return std::unexpected(allocate.error());
  if (!prepare) return std::unexpected(prepare.error());
  if (!describe) return std::unexpected(describe.error());
  if (!describe_bind) return std::unexpected(describe_bind.error());
  if (!sql_info) return std::unexpected(sql_info.error());
  return StatementCalls{
      .allocate = *allocate,
      .prepare = *prepare,
      .describe = *describe,
      .describe_bind = *describe_bind,
      .sql_info = *sql_info,
  };
}

// The rows of query(): each cell with its column's name.
class RowCollector final : public RowSink {
 public:
  explicit RowCollector(std::vector<Row>& rows) : rows_(&rows) {}
  void columns(std::span<const std::string> names) override { names_.assign(names.begin(), names.end()); }
  void row(std::span<ColumnValue> values) override {
    Row& row = rows_->emplace_back();
    row.reserve(values.size());
    // Takes the values out of the fetch loop's vector, which read_row fills anew for the next row.
    // columns() must have come first, with as many names as there are values.
    for (std::size_t i = 0; i < values.size(); ++i) row.push_back(Column{names_[i], std::move(values[i])});
  }

 private:
  std::vector<Row>* rows_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::vector<Row>> NativeConnection::query(std::string_view sql, std::span<const SqlParam> params) {
  return in_transaction(false, [&]() -> Result<std::vector<Row>> {
    std::vector<Row> rows;
    RowCollector collector(rows);
    if (auto ran = run(sql, params, &collector); !ran) return std::unexpected(ran.error());
    return rows;
  });
}

// The sink gets rows while the fetch is still going, so after an error it may already have taken
// some; query() drops its partial rows instead.
Result<void> NativeConnection::query_into(std::string_view sql, std::span<const SqlParam> params, RowSink& sink) {
  return in_transaction(false, [&]() -> Result<void> {
    if (auto ran = run(sql, params, &sink); !ran) return std::unexpected(ran.error());
    return {};
  });
}

Result<std::uint64_t> NativeConnection::execute(std::string_view sql, std::span<const SqlParam> params) {
  // Set before anything runs, because the server may have done the work when its answer is lost.
  // status_error would otherwise say of a lost connection that a read stopped.
  wrote_ = true;
  return in_transaction(true, [&] { return run(sql, params, nullptr); });
}

// Prepared and executed by the server in one request: the statement has
// neither parameters nor rows, and nobody reads its count.
Result<void> NativeConnection::execute_uncounted(std::string_view sql_view) {
  wrote_ = true;
  return in_transaction(true, [&]() -> Result<void> {
    auto immediate = VONTREL_FB_ENTRY(lib_, isc_dsql_execute_immediate);
    if (!immediate) return std::unexpected(immediate.error());
    // A string_view need not end in a NUL, which the call below relies on.
    const std::string sql(sql_view);
    ISC_STATUS_ARRAY status{};
    // A length of 0 tells the client the text ends at its NUL.
    if ((**immediate)(status, &db_, &tr_, 0, sql.c_str(), dialect, nullptr) != 0) {
      return std::unexpected(status_error(status));
    }
    return {};
  });
}

Result<std::uint64_t> NativeConnection::run(std::string_view sql_view, std::span<const SqlParam> params,
                                            RowSink* rows) {
  const std::string sql(sql_view);
  auto calls = statement_calls(lib_);
  if (!calls) return std::unexpected(calls.error());

  Statement statement(lib_);
  Sqlda out(20);
  if (auto prepared = prepare_statement(*calls, statement, sql, out); !prepared) {
    return std::unexpected(prepared.error());
  }
  // One entry even without parameters, so that describe_input has a descriptor to pass and can
  // find that the statement wants some after all.
  Sqlda in(static_cast<short>(params.empty() ? 1 : params.size()));
  if (auto described = describe_input(*calls, statement, in, params.size()); !described) {
    return std::unexpected(described.error());
  }
  // The bound texts and blob ids must outlive the execute.
  std::vector<std::string> keep;
  std::vector<ISC_QUAD> quads;
  // The descriptor points into both vectors, and each parameter adds at most one element. Without
  // the reserve, a growing vector would move its elements and leave earlier pointers dangling; a
  // short string even keeps its characters inside the moved object.
  keep.reserve(params.size());
  quads.reserve(params.size());
  if (auto bound = bind(in, params, keep, quads); !bound) return std::unexpected(bound.error());

  auto type = statement_type(*calls, statement);
  if (!type) return std::unexpected(type.error());
  const bool has_output = out.count() > 0;
  if (has_output) {
    if (auto prepared = prepare_output(out); !prepared) return std::unexpected(prepared.error());
  }
  XSQLDA* in_da = params.empty() ? nullptr : in.da();
  // EXECUTE PROCEDURE with output columns has no cursor to fetch from, so its row must come with
  // the execute. Without output columns it takes the other way, which returns right after
  // executing.
  auto executed = has_output && *type == isc_info_sql_stmt_exec_procedure
                      ? execute_procedure(statement, in_da, out, rows)
                      : execute_and_fetch(statement, in_da, out, has_output, rows);
  if (!executed) return std::unexpected(executed.error());
  // A query's caller takes its rows, never a count: asking the server for
  // the record counts would be one more round trip for nothing.
  if (rows != nullptr) return 0;
  // Asked after the last fetch and while the statement's handle still exists.
  return changed_rows(*calls, statement);
}

// Allocates and prepares the statement and describes its output columns,
// growing `out` when the statement has more than it holds.
Result<void> NativeConnection::prepare_statement(const StatementCalls& calls, Statement& statement,
                                                 const std::string& sql, Sqlda& out) {
  ISC_STATUS_ARRAY status{};
  if ((*calls.allocate)(status, &db_, &statement.handle) != 0) return std::unexpected(status_error(status));
  // A length of 0 tells the client the text ends at its NUL, so statements
  // longer than 64 KiB pass too.
  if ((*calls.prepare)(status, &tr_, &statement.handle, 0, sql.c_str(), dialect, out.da()) != 0) {
    return std::unexpected(status_error(status));
  }
  // sqld is what the statement has, sqln what the descriptor has room for. With 25 columns and
  // room for 20, the first answer describes too few, so the descriptor grows to 25 and is
  // described again.
  if (out.da()->sqld > out.da()->sqln) {
    const short needed = out.da()->sqld;
    out.resize(needed);
    if ((*calls.describe)(status, &statement.handle, SQLDA_VERSION1, out.da()) != 0) {
      return std::unexpected(status_error(status));
    }
  }
  return {};
}

// Describes the statement's parameters into `in` and refuses a count that
// differs from the `given` parameters.
Result<void> NativeConnection::describe_input(const StatementCalls& calls, Statement& statement, Sqlda& in,
                                              std::size_t given) {
  ISC_STATUS_ARRAY status{};
  if ((*calls.describe_bind)(status, &statement.handle, SQLDA_VERSION1, in.da()) != 0) {
    return std::unexpected(status_error(status));
  }
  if (in.da()->sqld > in.da()->sqln) {
    const short needed = in.da()->sqld;
    in.resize(needed);
    if ((*calls.describe_bind)(status, &statement.handle, SQLDA_VERSION1, in.da()) != 0) {
      return std::unexpected(status_error(status));
    }
  }
  // bind() walks the described parameters and indexes `params` with the same number, so the two
  // counts must be equal before it runs.
  if (static_cast<std::size_t>(in.da()->sqld) != given) {
    return fail(fmt::format("error: the statement takes {} parameters, {} given", in.da()->sqld, given));
  }
  return {};
}

// The statement's isc_info_sql_stmt_* kind; 0 when the client answers none.
Result<int> NativeConnection::statement_type(const StatementCalls& calls, Statement& statement) {
  ISC_STATUS_ARRAY status{};
  const char type_item[] = {isc_info_sql_stmt_type};
  char type_buffer[16] = {};
  if ((*calls.sql_info)(status, &statement.handle, sizeof type_item, type_item, sizeof type_buffer, type_buffer) != 0) {
    return std::unexpected(status_error(status));
  }
  int type = 0;
  if (type_buffer[0] == isc_info_sql_stmt_type) {
    // The answer is the item byte, a two-byte length, then the number itself: after the item, 4 0
    // 8 0 0 0 means length 4 and value 8.
    const std::size_t length = read_le(type_buffer + 1, 2);
    type = static_cast<int>(read_le(type_buffer + 3, length));
  }
  return type;
}

// The rows the statement inserted, updated and deleted, from the client's
// record counts.
Result<std::uint64_t> NativeConnection::changed_rows(const StatementCalls& calls, Statement& statement) {
  ISC_STATUS_ARRAY status{};
  const char records_item[] = {isc_info_sql_records};
  char records[64] = {};
  if ((*calls.sql_info)(status, &statement.handle, sizeof records_item, records_item, sizeof records, records) != 0) {
    return std::unexpected(status_error(status));
  }
  std::uint64_t changed = 0;
  if (records[0] == isc_info_sql_records) {
    // The counts are nested: the outer item and its two-byte total, then entries of an item byte,
    // a two-byte length and a count. With four-byte counts the entries start at 3, 10 and 17. Rows
    // merely selected have an entry too, which is passed over; 2 inserted and 3 updated give 5.
    const std::size_t total = read_le(records + 1, 2);
    std::size_t pos = 3;
    while (pos < 3 + total && pos < sizeof records) {
      const char item = records[pos];
      if (item == isc_info_end) break;
      const std::size_t length = read_le(records + pos + 1, 2);
      const std::uint64_t count = read_le(records + pos + 3, length);
      if (item == isc_info_req_insert_count || item == isc_info_req_update_count || item == isc_info_req_delete_count) {
        changed += count;
      }
      pos += 3 + length;
    }
  }
  return changed;
}

namespace {

// A text bound from `keep`, which outlives the execute; `charset` is the
// character set it is sent in.
Result<void> text_bind(XSQLVAR& var, std::string_view bytes, short charset, std::vector<std::string>& keep) {
  // sqllen is a signed short, so a longer size would not fit in it. Values bound to a blob
  // parameter go through write_blob and are not held to this limit.
  if (bytes.size() > 32767) return fail("error: a text parameter is longer than 32767 bytes");
  keep.emplace_back(bytes);
  var.sqltype = SQL_TEXT | 1;
  var.sqlsubtype = charset;
  var.sqlscale = 0;
  var.sqllen = static_cast<ISC_SHORT>(bytes.size());
  var.sqldata = keep.back().data();
  return {};
}

// A value of fixed size copied into the parameter's own room, sent as `type`.
void fixed_size_bind(XSQLVAR& var, short type, const void* value, ISC_SHORT length) {
  var.sqltype = static_cast<short>(type | 1);
  // The described scale must not stay: an integer 7 bound for a NUMERIC(9,2) parameter with scale
  // -2 would be taken as 0.07.
  var.sqlscale = 0;
  var.sqlsubtype = 0;
  var.sqllen = length;
  std::memcpy(var.sqldata, value, static_cast<std::size_t>(length));
}

}  // namespace

Result<void> NativeConnection::bind(Sqlda& in, std::span<const SqlParam> params, std::vector<std::string>& keep,
                                    std::vector<ISC_QUAD>& quads) {
  for (short i = 0; i < in.count(); ++i) {
    XSQLVAR& var = in.var(i);
    const SqlParam& param = params[static_cast<std::size_t>(i)];
    // Kept aside because binding overwrites sqltype with the type of the value given. The server
    // converts from that to the parameter's own type; the described type just decides between blob
    // and text and picks the character set.
    const short described = static_cast<short>(var.sqltype & ~1);
    const bool blob_target = described == SQL_BLOB;

    auto bind_bytes_as_blob = [&](std::string_view bytes) -> Result<void> {
      auto quad = write_blob(bytes);
      if (!quad) return std::unexpected(quad.error());
      quads.push_back(*quad);
      var.sqltype = SQL_BLOB | 1;
      var.sqllen = sizeof(ISC_QUAD);
      var.sqldata = reinterpret_cast<char*>(&quads.back());
      return {};
    };

    // Room for the widest fixed-size value, 8 bytes, even where the described type is narrower: a
    // SMALLINT parameter is still sent as INT64. Texts and blob ids point sqldata elsewhere.
    in.allocate(i, static_cast<std::size_t>(var.sqllen > 8 ? var.sqllen : 8) + 2);
    Result<void> bound;
    if (param.is_null()) {
      var.sqltype = static_cast<short>(var.sqltype | 1);
      *var.sqlind = -1;
    } else if (const std::string* text = param.text()) {
      if (blob_target) {
        bound = bind_bytes_as_blob(*text);
      } else {
        // The described subtype is a character set for text parameters alone; for other types it
        // means something else and must not be sent as one.
        const bool text_target = described == SQL_TEXT || described == SQL_VARYING;
        bound = text_bind(var, *text, text_target ? var.sqlsubtype : static_cast<short>(0), keep);
      }
    } else if (const Binary* binary = param.binary()) {
      // Character set 1 (OCTETS) keeps the bytes from any transliteration.
      bound = blob_target ? bind_bytes_as_blob(binary->bytes) : text_bind(var, binary->bytes, 1, keep);
    } else if (const std::int64_t* integer = param.integer()) {
      fixed_size_bind(var, SQL_INT64, integer, 8);
    } else if (const double* floating = param.floating()) {
      fixed_size_bind(var, SQL_DOUBLE, floating, 8);
    } else if (const bool* flag = param.boolean()) {
      const char byte = *flag ? 1 : 0;
      fixed_size_bind(var, SQL_BOOLEAN, &byte, 1);
    } else if (const Timestamp* stamp = param.timestamp()) {
      const ISC_TIMESTAMP value = isc_timestamp_from(*stamp);
      fixed_size_bind(var, SQL_TIMESTAMP, &value, sizeof value);
    }
    if (!bound) return bound;
  }
  return {};
}

// Stores the bytes as a new blob in the current transaction and answers the id to bind. A put
// takes its length as an unsigned short, hence the pieces: 70000 bytes go as 32768, 32768 and
// 4464. Empty input makes an empty blob, not a null.
Result<ISC_QUAD> NativeConnection::write_blob(std::string_view bytes) {
  auto create = VONTREL_FB_ENTRY(lib_, isc_create_blob);
  auto put = VONTREL_FB_ENTRY(lib_, isc_put_segment);
  auto close_blob = VONTREL_FB_ENTRY(lib_, isc_close_blob);
  if (!create) return std::unexpected(create.error());
  if (!put) return std::unexpected(put.error());
  if (!close_blob) return std::unexpected(close_blob.error());
  ISC_STATUS_ARRAY status{};
  isc_blob_handle blob = 0;
  ISC_QUAD id{};
  if ((*create)(status, &db_, &tr_, &blob, &id) != 0) return std::unexpected(status_error(status));
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - offset, 32768);
    if ((*put)(status, &blob, static_cast<unsigned short>(chunk), bytes.data() + offset) != 0) {
      Error text = status_error(status);
      ISC_STATUS_ARRAY ignored{};
      (*close_blob)(ignored, &blob);
      return std::unexpected(std::move(text));
    }
    offset += chunk;
  }
  // Closing completes the blob, so a failure here counts as a failed write and the id is not
  // handed out.
  if ((*close_blob)(status, &blob) != 0) return std::unexpected(status_error(status));
  return id;
}

}  // namespace vontrel::accounting::native_client
