/*
 * Builds INSERT and UPDATE statements along two paths. On the first, column_param_value turns JSON
 * values into parameters fitting their columns, and ardenoacc_insert_row or ardenoacc_update_row
 * checks names and texts, binds the parameters and executes. On the second, acc_insert_row works
 * from the column cache alone and returns the statement for the caller to run. Table and column
 * names cannot be bound and become part of the SQL text, so both paths pass them through
 * check_identifiers before formatting.
 */
#include "accounting/access/row_writers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "shared/base64.hpp"
#include "accounting/access/list_helpers.hpp"
#include "accounting/access/request_helpers.hpp"
#include "accounting/access/schema_checks.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

// Flags are recognised by name, not by column type. The comparison is exact, so the name has to be
// upper-cased first, as column_param_value does.
bool is_flag_column(std::string_view column) {
  return column == "ISBASE" || column == "ISACTIVE" || column == "PRINTABLE" || column == "SERIALNUMBER" ||
         column == "STOCKCONTROL" || column == "UDF_IS_SCALE_ITEM" || column == "UDF_PRICE_REVERT_QTY";
}

// Accepts bare base64 or a data URL, of which only the part after the first comma is decoded:
// "data:image/png;base64,AAAA" is cut to "AAAA" and gives three bytes. Missing, empty or
// undecodable input gives a null parameter, not an error.
SqlParam picture_param(const Json& value) {
  const std::optional<std::string> text = shared::json_value_text_opt(value);
  if (!text) return SqlParam{};
  std::string_view payload = shared::trim(*text);
  if (payload.empty()) return SqlParam{};
  if (payload.size() >= 5 && payload.starts_with("data:")) {
    const std::size_t comma = payload.find(',');
    if (comma == std::string_view::npos) return SqlParam{};
    payload = payload.substr(comma + 1);
  }
  auto bytes = shared::base64_decode(payload);
  if (!bytes) return SqlParam{};
  return SqlParam{Binary{std::move(*bytes)}};
}

SqlParam text_param(const ColumnType& type, const std::string& text) {
  const std::int64_t t = type.field_type;
  // An empty text is a real value only in a character column. For other types, such as numbers and
  // dates, it stands for no value and becomes NULL.
  if (text.empty()) {
    return t == field_type::char_ || t == field_type::varchar ? SqlParam{std::string()} : SqlParam{};
  }
  // Firebird also stores NUMERIC and DECIMAL in its integer types and marks them with a nonzero
  // sub type. Sub type 0 is thus a true integer, for which " 12 " is trimmed and bound as 12, and
  // a text that does not parse becomes NULL.
  const bool integer_type = t == field_type::smallint || t == field_type::integer || t == field_type::bigint;
  if (integer_type && type.sub_type == 0) {
    if (auto parsed = shared::parse_i64_text(shared::trim(text))) return SqlParam{*parsed};
    return SqlParam{};
  }
  // A scaled BIGINT takes decimals, so "12.50" is bound as 12.5. Scaled SMALLINT and INTEGER
  // columns match neither branch and get the text unchanged, like character and date columns.
  if ((t == field_type::bigint && type.sub_type != 0) || t == field_type::float_ || t == field_type::d_float ||
      t == field_type::double_) {
    const auto parsed = shared::parse_f64_text(shared::trim(text));
    // Only plain decimal numbers: the words inf and nan are no prices.
    if (parsed && std::isfinite(*parsed)) return SqlParam{*parsed};
    return SqlParam{};
  }
  return SqlParam{text};
}

Result<void> check_identifiers(std::string_view table, const std::vector<std::string_view>& columns) {
  if (!sql_identifier_ok(table)) return std::unexpected(sql_identifier_error(table));
  for (std::string_view column : columns) {
    if (!sql_identifier_ok(column)) return std::unexpected(sql_identifier_error(column));
  }
  return {};
}

// Only text parameters are collected. When there are none, the function returns before the schema
// check, so a purely numeric row costs no column lookup here.
Result<void> check_text_params(Connection& connection, std::string_view table, const std::vector<ParamColumn>& params,
                               const ColumnCache* columns) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const ParamColumn& column : params) {
    if (const std::string* text = column.param.text()) texts.emplace_back(column.column, *text);
  }
  if (texts.empty()) return {};
  if (columns != nullptr) return ardenoacc_schema_check(*columns, table, texts);
  return ardenoacc_schema_check(connection, table, std::move(texts));
}

}  // namespace

std::optional<SqlParam> column_param_value(const ColumnTypeMap& types, std::string_view column_in, const Json& value) {
  const std::string column = shared::ascii_upper(column_in);
  const auto it = types.find(column);
  if (it == types.end()) return std::nullopt;
  const ColumnType& type = it->second;

  // The cases chosen by name come before the BLOB test, which would otherwise leave these columns
  // out wherever they are BLOBs. A value without text is written as the note of an empty text, not
  // as NULL.
  if (column == "DESCRIPTION3") {
    return SqlParam{Binary{rtf_note_text(shared::json_value_text_opt(value).value_or(""))}};
  }
  if (column == "PICTURE") return picture_param(value);
  if (type.field_type == field_type::blob) return std::nullopt;
  if (is_flag_column(column)) return SqlParam{shared::json_value_flag(value)};

  // Only strings are converted to suit the column type. Numbers, booleans and nulls keep their
  // JSON kind, and an array or object is bound as its compact text.
  if (value.is_string()) return text_param(type, value.get_ref<const std::string&>());
  return json_to_accounting_param(value);
}

void column_param_push(const ColumnTypeMap& types, std::vector<ParamColumn>& params, std::string_view column,
                       Json value) {
  const std::string name = shared::ascii_upper(column);
  // No parameter and a null parameter differ: without one the column stays out of the statement,
  // while a null one is pushed and writes NULL.
  if (auto param = column_param_value(types, name, value)) params.push_back(ParamColumn{name, std::move(*param)});
}

Result<std::uint64_t> ardenoacc_insert_row(Connection& connection, std::string_view table,
                                           const std::vector<LiteralColumn>& leading,
                                           const std::vector<ParamColumn>& params,
                                           const std::vector<LiteralColumn>& trailing, const ColumnCache* columns) {
  // The two lists grow in step, so the nth name belongs to the nth value. A leading DOCKEY with
  // SQL "5" and a parameter CODE give "(DOCKEY, CODE) VALUES (5, ?)". The names are views into the
  // caller's vectors, not copies.
  std::vector<std::string_view> names;
  std::vector<std::string_view> values;
  for (const LiteralColumn& column : leading) {
    names.push_back(column.column);
    values.push_back(column.sql);
  }
  for (const ParamColumn& column : params) {
    names.push_back(column.column);
    values.push_back("?");
  }
  for (const LiteralColumn& column : trailing) {
    names.push_back(column.column);
    values.push_back(column.sql);
  }
  if (auto named = check_identifiers(table, names); !named) return std::unexpected(named.error());
  if (auto checked = check_text_params(connection, table, params, columns); !checked) {
    return std::unexpected(checked.error());
  }
  // Comes after the name check, so a bad table name is refused even when there is nothing to
  // insert.
  if (names.empty()) return 0;

  const std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", table, fmt::join(names, ", "),
                                      fmt::join(values, ", "));
  std::vector<SqlParam> bound;
  bound.reserve(params.size());
  // Bound in the same order as the "?" marks were added. Leading and trailing columns add no
  // parameter, so their SQL must not contain a "?" of its own.
  for (const ParamColumn& column : params) bound.push_back(column.param);
  auto changed = connection.execute(sql, bound);
  // The error kind is carried over with the longer message, so callers can still tell failures
  // apart by kind, such as a missing table.
  if (!changed)
    return std::unexpected(Error(fmt::format("{} | SQL: {}", changed.error().message, sql), changed.error().kind));
  return changed;
}

Result<std::uint64_t> acc_insert_build(Connection& connection, std::string_view table,
                                       const std::vector<ParamColumn>& params) {
  return ardenoacc_insert_row(connection, table, {}, params, {});
}

Result<std::uint64_t> ardenoacc_update_row(Connection& connection, std::string_view table,
                                           const std::vector<ParamColumn>& set, std::string_view where,
                                           const std::vector<SqlParam>& where_params, const ColumnCache* columns) {
  // Returns before the name check, unlike the insert: with no columns to set, even the table name
  // is not judged.
  if (set.empty()) return 0;
  std::vector<std::string_view> names;
  for (const ParamColumn& column : set) names.push_back(column.column);
  if (auto named = check_identifiers(table, names); !named) return std::unexpected(named.error());
  if (auto checked = check_text_params(connection, table, set, columns); !checked)
    return std::unexpected(checked.error());

  std::vector<std::string> assignments;
  std::vector<SqlParam> bound;
  for (const ParamColumn& column : set) {
    assignments.push_back(column.column + "=?");
    bound.push_back(column.param);
  }
  // The WHERE parameters have to follow the SET ones because "?" marks are filled from left to
  // right. In "SET A=?, B=? WHERE K=?" the key is the third.
  for (const SqlParam& param : where_params) bound.push_back(param);
  // The condition goes in as given, without a check here. An empty one leaves a bare WHERE, which
  // is a syntax error and not an update of every row.
  const std::string sql = fmt::format("UPDATE {} SET {} WHERE {}", table, fmt::join(assignments, ", "), where);
  auto changed = connection.execute(sql, bound);
  if (!changed)
    return std::unexpected(Error(fmt::format("{} | SQL: {}", changed.error().message, sql), changed.error().kind));
  return changed;
}

Result<InsertStatement> acc_insert_row(const ColumnCache& cache, std::string_view table, const AccRow& row) {
  // The cache is searched by the upper-cased name, while the statement and the messages keep the
  // table as the caller spelled it.
  const auto entry = cache.find(shared::ascii_upper(table));
  if (entry == cache.end()) return fail(fmt::format("Missing column cache for {}", table));
  // Both the column names and the values below are made from this one filtered list, which keeps
  // them aligned after columns have been dropped.
  const std::vector<InsertColumn> kept = insert_columns_kept(row, entry->second.columns);
  if (kept.empty()) return fail(fmt::format("No insertable columns for {}", table));

  std::vector<std::string_view> names;
  names.reserve(kept.size());
  for (const InsertColumn& column : kept) names.push_back(column.column);
  if (auto named = check_identifiers(table, names); !named) return std::unexpected(named.error());

  InsertStatement statement;
  auto values = insert_value_entries(kept, entry->second, table, statement.params);
  if (!values) return std::unexpected(values.error());
  statement.sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", table, fmt::join(names, ","), fmt::join(*values, ","));
  return statement;
}

}  // namespace vontrel::accounting
