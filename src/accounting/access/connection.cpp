/*
 * Forwards a connection's statements to the backend it owns, and gives backends default forms of
 * the streamed and the uncounted call built on their own query and execute. Failures come back as
 * the backend's errors, unchanged.
 */
#include "accounting/access/connection.hpp"

#include <optional>

namespace vontrel::accounting {

Result<std::vector<Row>> Connection::query(std::string_view sql, std::span<const SqlParam> params) {
  return backend_->query(sql, params);
}

// The whole result is in memory before the sink sees its first row, so a query that fails leaves
// the sink untouched.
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
    // Swapping with an empty row frees its cells and names at once, where clear() would keep the
    // capacity until the loop ends.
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

Result<void> ConnectionBackend::execute_uncounted(std::string_view sql) {
  auto changed = execute(sql, {});
  if (!changed) return std::unexpected(changed.error());
  return {};
}

Result<void> Connection::execute_uncounted(std::string_view sql) { return backend_->execute_uncounted(sql); }

void Connection::close() {
  // A moved-from connection has no backend, and its destructor still calls close().
  if (backend_) backend_->close();
}

}  // namespace vontrel::accounting
