/*
 * Empties the secrets and the rows of past use in a template copy, inside one write transaction,
 * so a failure leaves the copy as it was. Each table or column is looked up before it is touched,
 * which lets copies with older or smaller schemas pass.
 */
#include "localdb/template_scrub.hpp"

#include <string>
#include <vector>

#include "localdb/bill_renumber_steps.hpp"
#include "localdb/pos_db_sql.hpp"

namespace vontrel::localdb {

namespace {

Result<bool> scrub_column_present(Connection& db, std::string_view table, std::string_view column) {
  return query_exists(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE",
                      {std::string(table), std::string(column)});
}

Result<bool> scrub_table_present(Connection& db, std::string_view table) {
  return query_exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {std::string(table)});
}

// Runs `sql` once per code; the code is its only parameter.
template <std::size_t N>
Result<void> scrub_each_code(Connection& db, std::string_view sql, const std::array<std::string_view, N>& codes) {
  for (std::string_view code : codes) {
    if (auto done = execute_with_values(db, sql, {std::string(code)}); !done) return done;
  }
  return {};
}

}  // namespace

Result<void> template_secrets_scrub(Connection& db) {
  if (auto done = db.exec("PRAGMA secure_delete = ON;"); !done) return done;
  if (auto begun = db.exec("BEGIN IMMEDIATE;"); !begun) return begun;
  // Wrapping the steps in a lambda lets every early return reach the single rollback below.
  auto scrubbed = [&]() -> Result<void> {
    auto settings = scrub_column_present(db, "setting_preference", "default_value");
    if (!settings) return std::unexpected(settings.error());
    if (*settings) {
      if (auto done = scrub_each_code(
              db, "UPDATE setting_preference SET VALUE = '', default_value = '' WHERE CODE = ?1 COLLATE NOCASE",
              template_secret_settings);
          !done)
        return done;
    } else if (auto present = scrub_table_present(db, "setting_preference"); !present) {
      // No default_value column was found, which leaves two cases: a table without that column,
      // where just VALUE is cleared, or no table at all, where nothing is done.
      return std::unexpected(present.error());
    } else if (*present) {
      if (auto done = scrub_each_code(db, "UPDATE setting_preference SET VALUE = '' WHERE CODE = ?1 COLLATE NOCASE",
                                      template_secret_settings);
          !done)
        return done;
    }
    for (auto [table, sql] :
         {std::pair{"payment_property", "UPDATE payment_property SET value = '' WHERE code = ?1"},
          std::pair{"setting_payment_property", "UPDATE setting_payment_property SET VALUE = '' WHERE CODE = ?1"}}) {
      auto present = scrub_table_present(db, table);
      if (!present) return std::unexpected(present.error());
      if (!*present) continue;
      if (auto done = scrub_each_code(db, sql, template_secret_payment_properties); !done) return done;
    }
    auto passwords = scrub_column_present(db, "users", "pw");
    if (!passwords) return std::unexpected(passwords.error());
    if (*passwords) {
      // Users whose password is already empty or NULL are not rewritten.
      if (auto done = db.exec("UPDATE users SET pw = '' WHERE COALESCE(pw, '') <> '';"); !done) return done;
    }
    // The list order matters: quotation logs and posting marks must go before sl_qt, whose
    // triggers would otherwise refuse the delete.
    for (std::string_view table : template_stale_tables) {
      auto present = scrub_table_present(db, table);
      if (!present) return std::unexpected(present.error());
      if (!*present) continue;
      // The names come from the fixed list above, never from outside.
      if (auto done = db.exec("DELETE FROM \"" + std::string(table) + "\";"); !done) return done;
    }
    return {};
  }();
  if (!scrubbed) {
    (void)db.exec("ROLLBACK;");
    // The caller gets the error of the failed step; the outcome of the rollback is ignored.
    return scrubbed;
  }
  return db.exec("COMMIT;");
}

}  // namespace vontrel::localdb
