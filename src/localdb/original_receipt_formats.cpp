/*
 * Reads the rows of report_choice for one report type out of the blank template. The template's
 * bytes must pass the SQLite header check, then go into a file in the temporary folder, which is
 * queried over a connection of its own. The connection is closed before the rows are returned, and
 * a removal object made ahead of the write deletes the file on success and on each early return
 * after it.
 */
#include "localdb/original_receipt_formats.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "platform/core/temp_files.hpp"
#include "shared/ascii.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr const char* designs_of_type_sql = "SELECT * FROM report_choice WHERE UPPER(TRIM(report_type))=UPPER(TRIM(?))";
// Each setting is a scalar subquery, so a missing CODE gives NULL in its column and drops no row.
// The six of them follow the table's own columns: 14 become 20.
constexpr const char* close_counter_designs_sql =
    "SELECT report_choice.*, (SELECT VALUE FROM setting_preference WHERE CODE='g_ccA4Title1') AS cc_title1, (SELECT "
    "VALUE FROM setting_preference WHERE CODE='g_ccA4Title2') AS cc_title2, (SELECT VALUE FROM setting_preference "
    "WHERE CODE='g_ccA4Title3') AS cc_title3, (SELECT VALUE FROM setting_preference WHERE CODE='g_ccA4Footer1') AS "
    "cc_footer1, (SELECT VALUE FROM setting_preference WHERE CODE='g_ccA4Footer2') AS cc_footer2, (SELECT VALUE FROM "
    "setting_preference WHERE CODE='g_ccA4Footer3') AS cc_footer3 FROM report_choice WHERE "
    "UPPER(TRIM(report_type))=UPPER(TRIM(?))";

// Removes the temporary copy and its companions, whatever happened.
struct TemporaryCopyRemoval {
  fs::path path;
  ~TemporaryCopyRemoval() {
    std::error_code ec;
    // The error_code form does not throw, which matters in a destructor; a file that was never
    // made is no error either.
    fs::remove(path, ec);
    remove_sqlite_companions(path);
  }
};

Result<void> temporary_copy_write(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto file = create_or_truncate_owner_only(path);
  if (!file) return std::unexpected(file.error());
  return write_all(file->get(), bytes);
}

}  // namespace

Result<QueryRows> original_receipt_formats_read(const TemplateSources& sources,
                                                const std::optional<std::string>& report_type) {
  auto bytes = sqlite_template_read(sources, blank_template_name);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto checked = sqlite_header_check(*bytes); !checked) return std::unexpected(checked.error());

  // Process id and nanosecond time together keep the names of parallel runs and repeated calls
  // apart.
  const fs::path copy = platform::temp_folder() /
                        fmt::format("vontrel-original-receipts-{}-{}.sqlite", ::getpid(), unix_time_nanos());
  // Stands before the write, so a half-written copy goes too, and before db, so that db is
  // destroyed first on the way out.
  TemporaryCopyRemoval removal{copy};
  if (auto written = temporary_copy_write(copy, *bytes); !written)
    return fail(fmt::format("Failed to copy original receipt template: {}", written.error().message));
  // The query reads the file, so the memory is given back first; clear() alone would keep the
  // capacity.
  bytes->clear();
  bytes->shrink_to_fit();

  // Plain open: a copy of the file.
  auto db = Connection::open(copy.native(), pos_db_open_flags);
  if (!db) return fail(fmt::format("Failed to open original receipt template: {}", db.error().message));
  const std::string type = report_type.value_or("Receipt");
  // Only the choice of query is strict about spaces: " CloseCounter " takes the plain query, whose
  // TRIM still finds the CloseCounter rows.
  const char* sql = shared::eq_ignore_ascii_case(type, "CloseCounter") ? close_counter_designs_sql
                                                                       : designs_of_type_sql;
  auto rows = pos_db_query_rows(*db, sql, {type});
  db->close();
  return rows;
}

}  // namespace vontrel::localdb
