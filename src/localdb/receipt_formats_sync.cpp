/*
 * Reads the wanted receipt designs from the source into memory, then opens the target and writes
 * them one by one inside a single transaction. For each design an UPDATE by name is tried first,
 * and an INSERT follows only if it matched no row. Values travel as variants that keep their
 * SQLite storage class, in one fixed column order that the SELECT, the UPDATE and the INSERT
 * share. The first failed write rolls back everything written before it.
 */
#include "localdb/receipt_formats_sync.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "localdb/pos_db_paths.hpp"
#include "shared/utc_time_text.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

// One column value with the storage class it has in the source.
using CarriedValue = std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

// One design as read from the source, held in memory so that the source query is finished before
// the target is opened.
struct ReceiptFormat {
  // Kept as written in the source, spaces and case included; trimming and upper-casing happen only
  // inside the comparisons in SQL.
  std::string name;
  std::vector<CarriedValue> values;  // fields_config .. is_system, in the statements' order
};

// Must equal the number of columns after report_name in the source SELECT. The parameter numbers
// in both write statements, such as ?9 and ?10 for what follows the values, rest on it too.
constexpr int carried_value_count = 8;

// SQLite types belong to values, not columns, so a blob may sit in a text column. Reading by the
// actual type keeps a NULL margin from turning into 0 and a blob from turning into text.
CarriedValue carried_column(const Statement& stmt, int index) {
  switch (stmt.column_type(index)) {
    case ColumnType::integer:
      return stmt.column_int64(index);
    case ColumnType::real:
      return stmt.column_double(index);
    case ColumnType::text:
      return stmt.column_text(index);
    case ColumnType::blob:
      return stmt.column_blob(index);
    case ColumnType::null:
      break;
  }
  return std::monostate{};
}

Result<void> carried_bind(Statement& stmt, int index, const CarriedValue& value) {
  return std::visit(
      [&](const auto& v) -> Result<void> {
        using V = std::decay_t<decltype(v)>;
        // decay_t strips the const reference from v; without it none of these comparisons would
        // match. The last branch takes whatever is left, so a new alternative in CarriedValue
        // needs a branch of its own.
        if constexpr (std::is_same_v<V, std::monostate>)
          return stmt.bind_null(index);
        else if constexpr (std::is_same_v<V, std::int64_t>)
          return stmt.bind_int64(index, v);
        else if constexpr (std::is_same_v<V, double>)
          return stmt.bind_double(index, v);
        else if constexpr (std::is_same_v<V, std::string>)
          return stmt.bind_text(index, v);
        else
          return stmt.bind_blob(index, v);
      },
      value);
}

Result<std::vector<ReceiptFormat>> source_receipt_formats(Connection& source) {
  auto stmt = source.prepare(
      "SELECT report_name, fields_config, paper_size, printer_choice, margin_top, margin_right, margin_bottom, "
      "margin_left, is_system FROM report_choice WHERE UPPER(TRIM(report_type)) = 'RECEIPT' AND "
      "(UPPER(TRIM(report_name)) = 'RECEIPT 80MM F&B') = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  // The name comparison yields 1 for the excluded design and 0 for other names, so binding 0
  // selects the others. A NULL name compares as NULL and is not selected.
  if (auto bound = stmt->bind_int64(1, 0); !bound) return std::unexpected(bound.error());
  std::vector<ReceiptFormat> formats;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ReceiptFormat format;
    format.name = stmt->column_text(0);
    // Column 0 is the name, so the carried values start at column 1.
    for (int i = 1; i <= carried_value_count; ++i) format.values.push_back(carried_column(*stmt, i));
    formats.push_back(std::move(format));
  }
  return formats;
}

// Writes one format: the update of every design of that type and name, or
// an insert when none matched.
Result<void> receipt_format_write(Connection& target, const ReceiptFormat& format) {
  const std::string updated_at = shared::utc_time_text(std::chrono::system_clock::now());
  // The id, name, default flag and created_at are not in the SET list, so a matched design keeps
  // them.
  auto update = target.prepare(
      "UPDATE report_choice SET fields_config=?1, paper_size=?2, printer_choice=?3, margin_top=?4, margin_right=?5, "
      "margin_bottom=?6, margin_left=?7, is_system=?8, updated_at=?9 WHERE UPPER(TRIM(report_type))='RECEIPT' AND "
      "UPPER(TRIM(report_name))=UPPER(TRIM(?10))");
  // Gathers prepare, bind and run errors in one result, so the format's name is added to the
  // message in one place.
  auto update_run = [&]() -> Result<void> {
    if (!update) return std::unexpected(update.error());
    for (int i = 0; i < carried_value_count; ++i)
      if (auto bound = carried_bind(*update, i + 1, format.values[i]); !bound) return bound;
    if (auto bound = update->bind_text(9, updated_at); !bound) return bound;
    if (auto bound = update->bind_text(10, format.name); !bound) return bound;
    return update->run();
  };
  if (auto done = update_run(); !done)
    return fail(fmt::format("Failed to update receipt format {}: {}", format.name, done.error().message));
  // SQLite counts matched rows even when the new values equal the old ones, so 0 means that no
  // design has this name.
  if (target.changes() > 0) return {};

  auto insert = target.prepare(
      "INSERT INTO report_choice (report_type, report_name, is_default, fields_config, paper_size, printer_choice, "
      "margin_top, margin_right, margin_bottom, margin_left, is_system, updated_at) VALUES ('Receipt', ?1, 0, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  // The name takes ?1 here, which moves the values up by one: values[0] goes to ?2 and values[7]
  // to ?9.
  auto insert_run = [&]() -> Result<void> {
    if (!insert) return std::unexpected(insert.error());
    if (auto bound = insert->bind_text(1, format.name); !bound) return bound;
    for (int i = 0; i < carried_value_count; ++i)
      if (auto bound = carried_bind(*insert, i + 2, format.values[i]); !bound) return bound;
    if (auto bound = insert->bind_text(10, updated_at); !bound) return bound;
    return insert->run();
  };
  if (auto done = insert_run(); !done)
    return fail(fmt::format("Failed to insert receipt format {}: {}", format.name, done.error().message));
  return {};
}

}  // namespace

Result<std::int64_t> receipt_formats_sync(Connection& source, const fs::path& target_path) {
  // With the error code overload a failed lookup gives false instead of throwing, and is reported
  // as a missing target.
  std::error_code ec;
  if (!fs::exists(target_path, ec))
    return fail(fmt::format("Receipt sync target does not exist: {}", path_text(target_path)));
  auto formats = source_receipt_formats(source);
  if (!formats) return fail(fmt::format("Failed to read source receipt formats: {}", formats.error().message));
  // Nothing to copy is an error, not a count of 0, and the target has not been opened yet.
  if (formats->empty()) return fail("No matching source receipt formats to sync.");

  // Plain open: the receipt master database a template staging syncs.
  auto target = Connection::open(target_path.native(), SQLITE_OPEN_READWRITE);
  // Opening without SQLITE_OPEN_CREATE means that a file removed since the check above fails here
  // and is not created empty.
  if (!target)
    return fail(
        fmt::format("Failed to open receipt sync target {}: {}", path_text(target_path), target.error().message));
  // Has to come before the writes. A plain BEGIN takes no lock, so waiting for another writer, up
  // to 15 seconds, happens at the first UPDATE.
  if (auto set = target->set_busy_timeout(15000); !set)
    return fail(fmt::format("Failed to configure receipt sync target: {}", set.error().message));
  if (auto begun = target->exec("BEGIN"); !begun)
    return fail(fmt::format("Failed to start receipt sync: {}", begun.error().message));
  for (const ReceiptFormat& format : *formats) {
    // The result of the ROLLBACK is dropped so that the caller gets the error that caused it.
    if (auto written = receipt_format_write(*target, format); !written) {
      (void)target->exec("ROLLBACK");
      return std::unexpected(written.error());
    }
  }
  // A COMMIT that fails because the database is busy leaves the transaction open, hence the
  // ROLLBACK here too.
  if (auto committed = target->exec("COMMIT"); !committed) {
    (void)target->exec("ROLLBACK");
    return fail(fmt::format("Failed to commit receipt sync: {}", committed.error().message));
  }
  // Counts source designs, not target rows: one that updated two rows of the same name counts
  // once.
  return static_cast<std::int64_t>(formats->size());
}

}  // namespace vontrel::localdb
