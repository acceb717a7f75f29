#include "accounting/access/connection.hpp"
#include "accounting/access/server_port.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>

#include "accounting/access/fb_client.hpp"
#include "shared/ascii.hpp"
#include "shared/number_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

thread_local std::uint64_t attach_count = 0;

constexpr unsigned short dialect = 3;
// Firebird counts dates in days from 1858-11-17.
constexpr std::chrono::sys_days firebird_day_zero{std::chrono::year{1858} / std::chrono::November / 17};
// 1970-01-01 in those days: the date of a bare time of day.
constexpr auto unix_epoch_date = static_cast<ISC_DATE>((std::chrono::sys_days{} - firebird_day_zero).count());

// Firebird's transaction element; ibase.h declares isc_start_multiple with a
// void pointer and leaves the layout to the caller.
struct TransactionElement {
  isc_db_handle* database;
  int tpb_length;
  const char* tpb;
};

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

ISC_TIMESTAMP isc_timestamp_from(const Timestamp& stamp) {
  const std::chrono::sys_days day =
      std::chrono::year{stamp.year} / std::chrono::month{stamp.month} / std::chrono::day{stamp.day};
  ISC_TIMESTAMP out;
  out.timestamp_date = static_cast<ISC_DATE>((day - firebird_day_zero).count());
  out.timestamp_time = static_cast<ISC_TIME>(((stamp.hour * 60u + stamp.minute) * 60u + stamp.second) * 10000u +
                                             stamp.fraction);
  return out;
}

// Describes the first invalid sequence the way readers of the message know
// it from other tools: "invalid utf-8 sequence of 1 bytes from index 3".
std::string utf8_failure(std::string_view bytes) {
  std::size_t index = 0;
  while (index < bytes.size()) {
    const shared::Utf8Step step = shared::utf8_step(bytes.substr(index));
    if (!step.valid) {
      // A valid start whose sequence the text cuts short is "incomplete".
      const unsigned char lead = static_cast<unsigned char>(bytes[index]);
      const std::size_t needed = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
      if (needed > 0 && index + step.length == bytes.size() && bytes.size() - index < needed) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", index);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.length, index);
    }
    index += step.length;
  }
  return {};
}

Result<std::string> checked_text(std::string bytes) {
  if (!shared::utf8_is_valid(bytes)) {
    return fail(fmt::format("error: Found column with an invalid UTF-8 string: {}", utf8_failure(bytes)));
  }
  return bytes;
}

std::uint64_t read_le(const char* data, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length && i < 8; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  }
  return value;
}

// A descriptor area with its own buffers, one per variable, 8-byte aligned.
class Sqlda {
 public:
  explicit Sqlda(short count) { resize(count); }
  void resize(short count) {
    const short n = count < 1 ? 1 : count;
    memory_.assign((XSQLDA_LENGTH(n) + 7) / 8, 0);
    da()->version = SQLDA_VERSION1;
    da()->sqln = n;
    da()->sqld = 0;
  }
  XSQLDA* da() { return reinterpret_cast<XSQLDA*>(memory_.data()); }
  short count() { return da()->sqld; }
  XSQLVAR& var(short i) { return da()->sqlvar[i]; }
  // Points the variable at fresh buffers of the given data length.
  void allocate(short i, std::size_t length) {
    if (buffers_.size() < static_cast<std::size_t>(count())) {
      buffers_.resize(count());
      indicators_.resize(count());
    }
    buffers_[i].assign((length + 7) / 8 + 1, 0);
    XSQLVAR& v = var(i);
    v.sqldata = reinterpret_cast<char*>(buffers_[i].data());
    v.sqlind = &indicators_[i];
    indicators_[i] = 0;
  }

 private:
  std::vector<std::int64_t> memory_;
  std::vector<std::vector<std::int64_t>> buffers_;
  std::vector<ISC_SHORT> indicators_;
};

class Statement;

// The client entry points every statement needs, looked up before the
// statement is allocated so that a missing one fails before any work.
struct StatementCalls {
  decltype(isc_dsql_allocate_statement)* allocate = nullptr;
  decltype(isc_dsql_prepare)* prepare = nullptr;
  decltype(isc_dsql_describe)* describe = nullptr;
  decltype(isc_dsql_describe_bind)* describe_bind = nullptr;
  decltype(isc_dsql_sql_info)* sql_info = nullptr;
};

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
    for (std::size_t i = 0; i < values.size(); ++i) row.push_back(Column{names_[i], std::move(values[i])});
  }

 private:
  std::vector<Row>* rows_;
  std::vector<std::string> names_;
};

class NativeConnection final : public ConnectionBackend {
 public:
  NativeConnection(FbLibrary library, isc_db_handle db) : lib_(library), db_(db) {}
  ~NativeConnection() override { close(); }

  ConnectionKind kind() const override { return ConnectionKind::native; }

  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    auto started = ensure_transaction();
    if (!started) return std::unexpected(started.error());
    std::vector<Row> rows;
    RowCollector collector(rows);
    auto ran = run(sql, params, &collector);
    if (!explicit_) {
      auto ended = end_default(false);
      if (ran && !ended) return std::unexpected(ended.error());
    }
    if (!ran) return std::unexpected(ran.error());
    return rows;
  }

  Result<void> query_into(std::string_view sql, std::span<const SqlParam> params, RowSink& sink) override {
    auto started = ensure_transaction();
    if (!started) return std::unexpected(started.error());
    auto ran = run(sql, params, &sink);
    if (!explicit_) {
      auto ended = end_default(false);
      if (ran && !ended) return std::unexpected(ended.error());
    }
    if (!ran) return std::unexpected(ran.error());
    return {};
  }

  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    auto started = ensure_transaction();
    if (!started) return std::unexpected(started.error());
    auto ran = run(sql, params, nullptr);
    if (!explicit_) {
      auto ended = end_default(ran.has_value());
      if (ran && !ended) return std::unexpected(ended.error());
    }
    return ran;
  }

  Result<void> begin(const TransactionOptions& options) override {
    if (explicit_) return fail("error: a transaction is already open on this connection");
    if (db_ == 0) return fail("error: the connection is closed");
    if (tr_ == 0) {
      auto started = start(transaction_parameter_block(options));
      if (!started) return started;
    }
    explicit_ = true;
    return {};
  }

  Result<void> commit(bool retaining) override {
    explicit_ = false;
    if (tr_ == 0) return {};
    return end_or_discard(true, retaining);
  }

  Result<void> rollback(bool retaining) override {
    explicit_ = false;
    if (tr_ == 0) return {};
    return end_or_discard(false, retaining);
  }

  bool in_transaction() const override { return explicit_; }

  void close() override {
    if (tr_ != 0) {
      (void)finish(VONTREL_FB_ENTRY(lib_, isc_rollback_transaction));
      tr_ = 0;
    }
    explicit_ = false;
    if (db_ != 0) {
      if (auto detach = VONTREL_FB_ENTRY(lib_, isc_detach_database)) {
        ISC_STATUS_ARRAY status{};
        (*detach)(status, &db_);
      }
      db_ = 0;
    }
  }

 private:
  template <class Fn>
  Result<void> call_tr(Result<Fn*> fn) {
    if (!fn) return std::unexpected(fn.error());
    ISC_STATUS_ARRAY status{};
    if ((**fn)(status, &tr_) != 0) return fail(fb_status_text(lib_, status));
    return {};
  }

  template <class Fn>
  Result<void> finish(Result<Fn*> fn) {
    auto done = call_tr(fn);
    if (done) tr_ = 0;
    return done;
  }

  Result<void> start(const std::string& tpb) {
    auto start_multiple = VONTREL_FB_ENTRY(lib_, isc_start_multiple);
    if (!start_multiple) return std::unexpected(start_multiple.error());
    TransactionElement element{&db_, static_cast<int>(tpb.size()), tpb.data()};
    ISC_STATUS_ARRAY status{};
    if ((*start_multiple)(status, &tr_, 1, &element) != 0) {
      tr_ = 0;
      return fail(fb_status_text(lib_, status));
    }
    return {};
  }

  Result<void> ensure_transaction() {
    if (db_ == 0) return fail("error: the connection is closed");
    if (tr_ != 0) return {};
    return start(transaction_parameter_block({}));
  }

  Result<void> end_default(bool commit_it) {
    if (tr_ == 0) return {};
    return end_or_discard(commit_it, true);
  }

  // Commits or rolls back the open transaction. When that fails, the server
  // still holds the transaction with its work, and the next statement or
  // begin() would carry on in it: a later commit would then write the work
  // that was reported as failed. So the transaction is rolled back at once;
  // when even that fails, the connection is closed (the server drops what
  // the attachment held) and refuses every later statement.
  Result<void> end_or_discard(bool commit_it, bool retaining) {
    Result<void> ended;
    if (commit_it) {
      ended = retaining ? call_tr(VONTREL_FB_ENTRY(lib_, isc_commit_retaining))
                        : finish(VONTREL_FB_ENTRY(lib_, isc_commit_transaction));
    } else {
      ended = retaining ? call_tr(VONTREL_FB_ENTRY(lib_, isc_rollback_retaining))
                        : finish(VONTREL_FB_ENTRY(lib_, isc_rollback_transaction));
    }
    if (!ended && tr_ != 0 && !finish(VONTREL_FB_ENTRY(lib_, isc_rollback_transaction))) close();
    return ended;
  }

  // Runs one statement; hands its rows to `rows` when given, else counts
  // changed rows.
  Result<std::uint64_t> run(std::string_view sql, std::span<const SqlParam> params, RowSink* rows);
  Result<void> prepare_statement(const StatementCalls& calls, Statement& statement, const std::string& sql, Sqlda& out);
  Result<void> describe_input(const StatementCalls& calls, Statement& statement, Sqlda& in, std::size_t given);
  Result<int> statement_type(const StatementCalls& calls, Statement& statement);
  Result<void> execute_procedure(Statement& statement, XSQLDA* in, Sqlda& out, RowSink* rows);
  Result<void> execute_and_fetch(Statement& statement, XSQLDA* in, Sqlda& out, bool has_output, RowSink* rows);
  Result<std::vector<std::string>> column_names(Sqlda& out);
  Result<void> read_row(Sqlda& out, std::vector<ColumnValue>& values);
  Result<std::uint64_t> changed_rows(const StatementCalls& calls, Statement& statement);
  Result<void> bind(Sqlda& in, std::span<const SqlParam> params, std::vector<std::string>& keep,
                    std::vector<ISC_QUAD>& quads);
  Result<ISC_QUAD> write_blob(std::string_view bytes);
  Result<std::string> read_blob(ISC_QUAD id);
  Result<void> prepare_output(Sqlda& out);
  Result<ColumnValue> read_value(XSQLVAR& var);

  FbLibrary lib_;
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  bool explicit_ = false;
};

class Statement {
 public:
  Statement(const FbLibrary& lib) : lib_(lib) {}
  ~Statement() {
    if (handle != 0) {
      if (auto free_statement = VONTREL_FB_ENTRY(lib_, isc_dsql_free_statement)) {
        ISC_STATUS_ARRAY status{};
        (*free_statement)(status, &handle, DSQL_drop);
      }
    }
  }
  isc_stmt_handle handle = 0;

 private:
  const FbLibrary& lib_;
};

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
  Sqlda in(static_cast<short>(params.empty() ? 1 : params.size()));
  if (auto described = describe_input(*calls, statement, in, params.size()); !described) {
    return std::unexpected(described.error());
  }
  // The bound texts and blob ids must outlive the execute.
  std::vector<std::string> keep;
  std::vector<ISC_QUAD> quads;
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
  auto executed = has_output && *type == isc_info_sql_stmt_exec_procedure
                      ? execute_procedure(statement, in_da, out, rows)
                      : execute_and_fetch(statement, in_da, out, has_output, rows);
  if (!executed) return std::unexpected(executed.error());
  // A query's caller takes its rows, never a count: asking the server for
  // the record counts would be one more round trip for nothing.
  if (rows != nullptr) return 0;
  return changed_rows(*calls, statement);
}

// Allocates and prepares the statement and describes its output columns,
// growing `out` when the statement has more than it holds.
Result<void> NativeConnection::prepare_statement(const StatementCalls& calls, Statement& statement,
                                                 const std::string& sql, Sqlda& out) {
  ISC_STATUS_ARRAY status{};
  if ((*calls.allocate)(status, &db_, &statement.handle) != 0) return fail(fb_status_text(lib_, status));
  // A length of 0 tells the client the text ends at its NUL, so statements
  // longer than 64 KiB pass too.
  if ((*calls.prepare)(status, &tr_, &statement.handle, 0, sql.c_str(), dialect, out.da()) != 0) {
    return fail(fb_status_text(lib_, status));
  }
  if (out.da()->sqld > out.da()->sqln) {
    const short needed = out.da()->sqld;
    out.resize(needed);
    if ((*calls.describe)(status, &statement.handle, SQLDA_VERSION1, out.da()) != 0) {
      return fail(fb_status_text(lib_, status));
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
    return fail(fb_status_text(lib_, status));
  }
  if (in.da()->sqld > in.da()->sqln) {
    const short needed = in.da()->sqld;
    in.resize(needed);
    if ((*calls.describe_bind)(status, &statement.handle, SQLDA_VERSION1, in.da()) != 0) {
      return fail(fb_status_text(lib_, status));
    }
  }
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
  if ((*calls.sql_info)(status, &statement.handle, sizeof type_item, type_item, sizeof type_buffer, type_buffer) !=
      0) {
    return fail(fb_status_text(lib_, status));
  }
  int type = 0;
  if (type_buffer[0] == isc_info_sql_stmt_type) {
    const std::size_t length = read_le(type_buffer + 1, 2);
    type = static_cast<int>(read_le(type_buffer + 3, length));
  }
  return type;
}

// A procedure call answers its one row with the execute itself.
Result<void> NativeConnection::execute_procedure(Statement& statement, XSQLDA* in, Sqlda& out, RowSink* rows) {
  auto execute2 = VONTREL_FB_ENTRY(lib_, isc_dsql_execute2);
  if (!execute2) return std::unexpected(execute2.error());
  ISC_STATUS_ARRAY status{};
  if ((*execute2)(status, &tr_, &statement.handle, SQLDA_VERSION1, in, out.da()) != 0) {
    return fail(fb_status_text(lib_, status));
  }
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

// The fetched row's values into `values`, one per output column.
Result<void> NativeConnection::read_row(Sqlda& out, std::vector<ColumnValue>& values) {
  values.resize(static_cast<std::size_t>(out.count()));
  for (short i = 0; i < out.count(); ++i) {
    auto value = read_value(out.var(i));
    if (!value) return std::unexpected(value.error());
    values[static_cast<std::size_t>(i)] = std::move(*value);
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
    return fail(fb_status_text(lib_, status));
  }
  if (!has_output) return {};
  auto fetch = VONTREL_FB_ENTRY(lib_, isc_dsql_fetch);
  if (!fetch) return std::unexpected(fetch.error());
  auto names = column_names(out);
  if (!names) return std::unexpected(names.error());
  if (rows != nullptr) rows->columns(*names);
  std::vector<ColumnValue> values;
  while (true) {
    const ISC_STATUS fetched = (*fetch)(status, &statement.handle, SQLDA_VERSION1, out.da());
    if (fetched == 100) break;
    if (fetched != 0) return fail(fb_status_text(lib_, status));
    if (rows == nullptr) continue;
    if (auto read = read_row(out, values); !read) return read;
    rows->row(values);
  }
  return {};
}

// The rows the statement inserted, updated and deleted, from the client's
// record counts.
Result<std::uint64_t> NativeConnection::changed_rows(const StatementCalls& calls, Statement& statement) {
  ISC_STATUS_ARRAY status{};
  const char records_item[] = {isc_info_sql_records};
  char records[64] = {};
  if ((*calls.sql_info)(status, &statement.handle, sizeof records_item, records_item, sizeof records, records) != 0) {
    return fail(fb_status_text(lib_, status));
  }
  std::uint64_t changed = 0;
  if (records[0] == isc_info_sql_records) {
    const std::size_t total = read_le(records + 1, 2);
    std::size_t pos = 3;
    while (pos < 3 + total && pos < sizeof records) {
      const char item = records[pos];
      if (item == isc_info_end) break;
      const std::size_t length = read_le(records + pos + 1, 2);
      const std::uint64_t count = read_le(records + pos + 3, length);
      if (item == isc_info_req_insert_count || item == isc_info_req_update_count ||
          item == isc_info_req_delete_count) {
        changed += count;
      }
      pos += 3 + length;
    }
  }
  return changed;
}

Result<void> NativeConnection::bind(Sqlda& in, std::span<const SqlParam> params, std::vector<std::string>& keep,
                                    std::vector<ISC_QUAD>& quads) {
  for (short i = 0; i < in.count(); ++i) {
    XSQLVAR& var = in.var(i);
    const SqlParam& param = params[static_cast<std::size_t>(i)];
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
    auto bind_text = [&](std::string_view bytes, short charset) -> Result<void> {
      if (bytes.size() > 32767) return fail("error: a text parameter is longer than 32767 bytes");
      keep.emplace_back(bytes);
      var.sqltype = SQL_TEXT | 1;
      var.sqlsubtype = charset;
      var.sqlscale = 0;
      var.sqllen = static_cast<ISC_SHORT>(bytes.size());
      var.sqldata = keep.back().data();
      return {};
    };

    in.allocate(i, static_cast<std::size_t>(var.sqllen > 8 ? var.sqllen : 8) + 2);
    Result<void> bound;
    if (param.is_null()) {
      var.sqltype = static_cast<short>(var.sqltype | 1);
      *var.sqlind = -1;
    } else if (const std::string* text = param.text()) {
      if (blob_target) {
        bound = bind_bytes_as_blob(*text);
      } else {
        const bool text_target = described == SQL_TEXT || described == SQL_VARYING;
        bound = bind_text(*text, text_target ? var.sqlsubtype : static_cast<short>(0));
      }
    } else if (const Binary* binary = param.binary()) {
      // Character set 1 (OCTETS) keeps the bytes from any transliteration.
      bound = blob_target ? bind_bytes_as_blob(binary->bytes) : bind_text(binary->bytes, 1);
    } else if (const std::int64_t* integer = param.integer()) {
      var.sqltype = SQL_INT64 | 1;
      var.sqlscale = 0;
      var.sqlsubtype = 0;
      var.sqllen = 8;
      std::memcpy(var.sqldata, integer, 8);
    } else if (const double* floating = param.floating()) {
      var.sqltype = SQL_DOUBLE | 1;
      var.sqlscale = 0;
      var.sqlsubtype = 0;
      var.sqllen = 8;
      std::memcpy(var.sqldata, floating, 8);
    } else if (const bool* flag = param.boolean()) {
      var.sqltype = SQL_BOOLEAN | 1;
      var.sqlscale = 0;
      var.sqlsubtype = 0;
      var.sqllen = 1;
      var.sqldata[0] = *flag ? 1 : 0;
    } else if (const Timestamp* stamp = param.timestamp()) {
      var.sqltype = SQL_TIMESTAMP | 1;
      var.sqlscale = 0;
      var.sqlsubtype = 0;
      var.sqllen = sizeof(ISC_TIMESTAMP);
      const ISC_TIMESTAMP value = isc_timestamp_from(*stamp);
      std::memcpy(var.sqldata, &value, sizeof value);
    }
    if (!bound) return bound;
  }
  return {};
}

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
  if ((*create)(status, &db_, &tr_, &blob, &id) != 0) return fail(fb_status_text(lib_, status));
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - offset, 32768);
    if ((*put)(status, &blob, static_cast<unsigned short>(chunk), bytes.data() + offset) != 0) {
      std::string text = fb_status_text(lib_, status);
      ISC_STATUS_ARRAY ignored{};
      (*close_blob)(ignored, &blob);
      return fail(std::move(text));
    }
    offset += chunk;
  }
  if ((*close_blob)(status, &blob) != 0) return fail(fb_status_text(lib_, status));
  return id;
}

Result<std::string> NativeConnection::read_blob(ISC_QUAD id) {
  auto open = VONTREL_FB_ENTRY(lib_, isc_open_blob);
  auto get = VONTREL_FB_ENTRY(lib_, isc_get_segment);
  auto close_blob = VONTREL_FB_ENTRY(lib_, isc_close_blob);
  if (!open) return std::unexpected(open.error());
  if (!get) return std::unexpected(get.error());
  if (!close_blob) return std::unexpected(close_blob.error());
  ISC_STATUS_ARRAY status{};
  isc_blob_handle blob = 0;
  if ((*open)(status, &db_, &tr_, &blob, &id) != 0) return fail(fb_status_text(lib_, status));
  std::string bytes;
  std::array<char, 32768> buffer;
  while (true) {
    unsigned short got = 0;
    const ISC_STATUS result = (*get)(status, &blob, &got, static_cast<unsigned short>(buffer.size()), buffer.data());
    if (result == isc_segstr_eof) break;
    if (result != 0 && result != isc_segment) {
      std::string text = fb_status_text(lib_, status);
      ISC_STATUS_ARRAY ignored{};
      (*close_blob)(ignored, &blob);
      return fail(std::move(text));
    }
    bytes.append(buffer.data(), got);
  }
  (*close_blob)(status, &blob);
  return bytes;
}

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
    case SQL_TEXT: {
      auto text = checked_text(std::string(data, static_cast<std::size_t>(var.sqllen)));
      if (!text) return std::unexpected(text.error());
      return ColumnValue{std::move(*text)};
    }
    case SQL_VARYING: {
      std::uint16_t length = 0;
      std::memcpy(&length, data, 2);
      auto text = checked_text(std::string(data + 2, length));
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

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_version_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::string transaction_parameter_block(const TransactionOptions& options) {
  std::string tpb;
  tpb += static_cast<char>(isc_tpb_version3);
  using Isolation = TransactionOptions::Isolation;
  switch (options.isolation) {
    case Isolation::read_committed:
    case Isolation::read_committed_record_version:
      tpb += static_cast<char>(isc_tpb_read_committed);
      break;
    case Isolation::snapshot:
      tpb += static_cast<char>(isc_tpb_concurrency);
      break;
    case Isolation::consistency:
      tpb += static_cast<char>(isc_tpb_consistency);
      break;
  }
  tpb += static_cast<char>(options.access == TransactionOptions::Access::read_only ? isc_tpb_read : isc_tpb_write);
  tpb += static_cast<char>(options.wait ? isc_tpb_wait : isc_tpb_nowait);
  if (options.isolation == Isolation::read_committed) tpb += static_cast<char>(isc_tpb_no_rec_version);
  if (options.isolation == Isolation::read_committed_record_version) tpb += static_cast<char>(isc_tpb_rec_version);
  if (options.wait && options.lock_timeout > 0) {
    tpb += static_cast<char>(isc_tpb_lock_timeout);
    tpb += static_cast<char>(4);
    for (int i = 0; i < 4; ++i) tpb += static_cast<char>((options.lock_timeout >> (8 * i)) & 0xFF);
  }
  for (const std::string& table : options.protected_write_tables) {
    tpb += static_cast<char>(isc_tpb_lock_write);
    tpb += static_cast<char>(table.size());
    tpb += table;
    tpb += static_cast<char>(isc_tpb_protected);
  }
  return tpb;
}

Result<std::vector<Row>> Connection::query(std::string_view sql, std::span<const SqlParam> params) {
  return backend_->query(sql, params);
}

Result<void> ConnectionBackend::query_into(std::string_view sql, std::span<const SqlParam> params, RowSink& sink) {
  auto rows = query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  // Without a row there are no names to hand over.
  std::vector<std::string> names;
  if (!rows->empty()) {
    for (const Column& column : rows->front()) names.push_back(column.name);
  }
  sink.columns(names);
  std::vector<ColumnValue> values;
  for (Row& row : *rows) {
    values.clear();
    for (Column& column : row) values.push_back(std::move(column.value));
    sink.row(values);
    Row().swap(row);
  }
  return {};
}

Result<void> Connection::query_into(std::string_view sql, RowSink& sink, std::span<const SqlParam> params) {
  return backend_->query_into(sql, params, sink);
}

Result<std::optional<Row>> Connection::query_one(std::string_view sql, std::span<const SqlParam> params) {
  auto rows = backend_->query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Row>{};
  return std::optional<Row>{std::move(rows->front())};
}

Result<std::uint64_t> Connection::execute(std::string_view sql, std::span<const SqlParam> params) {
  return backend_->execute(sql, params);
}

Result<void> Connection::begin(const TransactionOptions& options) { return backend_->begin(options); }
Result<void> Connection::commit(bool retaining) { return backend_->commit(retaining); }
Result<void> Connection::rollback(bool retaining) { return backend_->rollback(retaining); }
bool Connection::in_transaction() const { return backend_->in_transaction(); }

void Connection::close() {
  if (backend_) backend_->close();
}

Result<Transaction> Transaction::begin(Connection& connection, const TransactionOptions& options) {
  auto begun = connection.begin(options);
  if (!begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(other.connection_), open_(other.open_) {
  other.open_ = false;
}

Transaction::~Transaction() {
  if (open_) (void)connection_->rollback();
}

Result<void> Transaction::commit(bool retaining) {
  if (!open_) return fail("error: the transaction has already ended");
  open_ = false;
  return connection_->commit(retaining);
}

Result<void> Transaction::rollback(bool retaining) {
  if (!open_) return fail("error: the transaction has already ended");
  open_ = false;
  return connection_->rollback(retaining);
}

std::string DatabaseTarget::attach_name() const {
  return fmt::format("{}/{}:{}", host, port.value_or(default_server_port), path);
}

DatabaseTarget parse_database_string(std::string_view database) {
  std::string s(shared::trim(database));
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  DatabaseTarget target;
  target.host = "localhost";
  if (s.size() >= 3 && is_ascii_letter(s[0]) && s[1] == ':' && s[2] == '/') {
    target.path = s;
    return target;
  }
  if (s.size() >= 10 && s.starts_with("localhost:")) {
    target.path = s.substr(10);
    return target;
  }
  const std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) {
    target.path = s;
    return target;
  }
  const std::string before = s.substr(0, colon);
  const std::size_t slash = before.find('/');
  if (slash == std::string::npos) {
    target.host = before;
    target.path = s.substr(colon + 1);
    return target;
  }
  target.host = before.substr(0, slash);
  target.port = shared::parse_u16_text(std::string_view(before).substr(slash + 1));
  target.path = s.substr(colon + 1);
  return target;
}

std::string ods_version_rewrite(std::string_view text) {
  if (shared::ascii_lower(text).find("unsupported on-disk structure") == std::string::npos) {
    return std::string(text);
  }
  // Pieces: a word with the one white-space character that ends it.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::isspace(static_cast<unsigned char>(text[i])) != 0) {
      pieces.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));

  std::string out;
  std::string_view previous_word;
  for (std::string_view piece : pieces) {
    std::string_view word = piece;
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back())) != 0) word.remove_suffix(1);
    const bool after_keyword = shared::eq_ignore_ascii_case(previous_word, "support") ||
                               shared::eq_ignore_ascii_case(previous_word, "found");
    std::string replaced(piece);
    if (after_keyword) {
      std::size_t run = 0;
      while (run < piece.size() && is_version_char(piece[run])) ++run;
      const std::string_view number = piece.substr(0, run);
      const char* product = nullptr;
      if (number == "12.0") product = "Firebird 3.0";
      if (number == "13.0") product = "Firebird 4.0";
      if (number == "13.1") product = "Firebird 5.0";
      if (product != nullptr) replaced = std::string(product) + std::string(piece.substr(run));
    }
    out += replaced;
    if (!word.empty()) previous_word = word;
  }
  return out;
}

Result<Connection> ardenoacc_connect(const AccountingDbSettings& settings) {
  auto failure = [&](const std::string& client_text) {
    return fail(ods_version_rewrite(fmt::format("{} [{}]", client_text, settings.database)));
  };
  const DatabaseTarget target = parse_database_string(settings.database);

  auto library = FbLibrary::load(firebird_client_file());
  if (!library) return failure(library.error().message);
  auto attach = VONTREL_FB_ENTRY(*library, isc_attach_database);
  if (!attach) return failure(attach.error().message);

  if (settings.user.size() > 255 || settings.password.size() > 255) {
    return failure("error: the user name or password is longer than 255 bytes");
  }
  std::string dpb;
  dpb += static_cast<char>(isc_dpb_version1);
  auto add_text = [&](char item, std::string_view value) {
    dpb += item;
    dpb += static_cast<char>(value.size());
    dpb.append(value);
  };
  add_text(isc_dpb_user_name, settings.user);
  add_text(isc_dpb_password, settings.password);
  add_text(isc_dpb_lc_ctype, "NONE");
  dpb += static_cast<char>(isc_dpb_sql_dialect);
  dpb += static_cast<char>(1);
  dpb += static_cast<char>(3);

  const std::string name = target.attach_name();
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  if ((*attach)(status, 0, name.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()) != 0) {
    std::string text = fb_status_text(*library, status);
    if (db != 0) {
      if (auto detach = VONTREL_FB_ENTRY(*library, isc_detach_database)) {
        ISC_STATUS_ARRAY ignored{};
        (*detach)(ignored, &db);
      }
    }
    return failure(text);
  }
  ++attach_count;
  return Connection(std::make_unique<NativeConnection>(*library, db));
}

std::uint64_t ardenoacc_thread_attach_count() { return attach_count; }

}  // namespace vontrel::accounting
