/*
 * Photos live either in the main table st_item_picture or in an attached image database, and a
 * setting row in the main database says which. SQLite looks up an unqualified name in the temp
 * schema first, so a temporary view with the table's name redirects statements that name no
 * schema. product_images_move changes sides: the transfer copies the photos and flips the setting
 * under write locks, then the view is aligned and the side left behind is compacted. Temporary
 * objects end with their connection, so product_images_attach has to build the view again on a new
 * one.
 */
#include "localdb/product_images.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_sql.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view setting_key = "g_separateProductImages";

constexpr std::string_view create_image_schema =
    "CREATE TABLE IF NOT EXISTS product_images.product_image ("
    "code TEXT PRIMARY KEY, picture TEXT DEFAULT '', lastmodified INTEGER DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS product_images.idx_product_image_code "
    "ON product_image (UPPER(TRIM(code)));";

// The trigger bodies name plain product_image because SQLite refuses a schema name on the table a
// trigger statement changes. There is no INSTEAD OF UPDATE trigger, so an UPDATE on the view
// fails. A view already present makes this batch fail, which is why product_images_sync_view looks
// for one first.
constexpr std::string_view create_view =
    "CREATE TEMP VIEW st_item_picture AS SELECT code, picture, lastmodified FROM product_images.product_image;"
    "CREATE TEMP TRIGGER write_item_picture INSTEAD OF INSERT ON st_item_picture BEGIN "
    "INSERT OR REPLACE INTO product_image (code, picture, lastmodified) "
    "VALUES (NEW.code, NEW.picture, NEW.lastmodified); END;"
    "CREATE TEMP TRIGGER delete_item_picture INSTEAD OF DELETE ON st_item_picture BEGIN "
    "DELETE FROM product_image WHERE code = OLD.code; END;";

// Rows left from an earlier move go first: they would collide on the primary key or survive as
// photos the main table does not have.
constexpr std::string_view copy_out = "DELETE FROM product_images.product_image;"
                                      "INSERT INTO product_images.product_image (code, picture, lastmodified) "
                                      "SELECT code, picture, lastmodified FROM main.st_item_picture;";

// Yields 1 when the copy differs. Equal counts rule out extra rows, and the join finds missing or
// changed ones: with A1 and B2 on both sides but A1's picture altered, the counts are 2 and 2 and
// the picture test still gives 1. IS and IS NOT treat NULL as a value, where = and <> would yield
// NULL and hide a difference.
constexpr std::string_view verify_copy =
    "SELECT (SELECT COUNT(*) FROM main.st_item_picture) <> "
    "(SELECT COUNT(*) FROM product_images.product_image) OR EXISTS("
    "SELECT 1 FROM main.st_item_picture AS source "
    "LEFT JOIN product_images.product_image AS copied ON copied.code IS source.code "
    "WHERE copied.rowid IS NULL OR source.picture IS NOT copied.picture "
    "OR source.lastmodified IS NOT copied.lastmodified)";

// The main table is not emptied first: a row whose code is also in the image database is replaced,
// a row found just in main stays. The image rows are left for product_images_detach to delete
// after the commit. Dropping the view drops its triggers too.
constexpr std::string_view copy_back = "INSERT OR REPLACE INTO main.st_item_picture (code, picture, lastmodified) "
                                       "SELECT code, picture, lastmodified FROM product_images.product_image;"
                                       "DROP VIEW IF EXISTS temp.st_item_picture;";

// The view goes first; left behind, it would still catch st_item_picture and point at a database
// that is gone.
constexpr std::string_view undo_attach = "DROP VIEW IF EXISTS temp.st_item_picture; DETACH DATABASE product_images";

constexpr const char* foreign_file_text = "Query is not read-only";

// Trims white space, then any '[' and ']' at both ends.
std::string_view switch_value_core(std::string_view value) {
  // White space goes before the brackets and is not trimmed again: " [1] " becomes "[1]" and then
  // "1", while "[ 1 ]" ends as " 1 " and does not count as on. The result points into the caller's
  // text.
  value = shared::trim(value);
  while (!value.empty() && (value.front() == '[' || value.front() == ']')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '[' || value.back() == ']')) value.remove_suffix(1);
  return value;
}

// The first column of the first row as a boolean; no row reads as false.
Result<bool> query_bool(Connection& db, std::string_view sql, const std::vector<ParamValue>& values = {}) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_param_values(*stmt, values); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row && stmt->column_int64(0) != 0;
}

Result<void> run_statement(Connection& db, std::string_view sql, const std::vector<ParamValue>& values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_param_values(*stmt, values); !bound) return bound;
  return stmt->run();
}

void rollback_if_open(Connection& db) {
  // Some SQLite failures roll back on their own, and another ROLLBACK would then be an error. The
  // result is dropped so that the caller still reports the failure that led here.
  if (!db.autocommit()) (void)db.exec("ROLLBACK");
}

bool image_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A missing or empty file is a new image database; any other must read as
// a database (its header and schema).
Result<void> image_file_readable(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0) return {};
  // Plain open: the product image database, on its own.
  auto db = Connection::open(path.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db)
    return fail(fmt::format("The product image database {} cannot be opened: {}", path_text(path), db.error().message));
  // SQLite can open a file without reading it; this query makes it load the header and the schema,
  // so damage shows up here at the latest.
  if (auto read = db->exec("SELECT count(*) FROM sqlite_schema"); !read)
    return fail(fmt::format("The product image database {} is unreadable or damaged: {}", path_text(path),
                            read.error().message));
  return {};
}

}  // namespace

// Keeps the folder and replaces the last extension: data/shop.db gives data/shop-images.sqlite.
fs::path product_images_path(const fs::path& main_path) {
  fs::path result = main_path;
  std::string name = main_path.stem().native();
  name += "-images.sqlite";
  result.replace_filename(name);
  return result;
}

Result<bool> product_images_enabled(Connection& db) {
  // A main database without the settings table reads as off; preparing the next statement against
  // it would be an error.
  auto has_table = query_bool(db, "SELECT EXISTS(SELECT 1 FROM main.sqlite_master WHERE type='table' "
                                  "AND name='setting_preference' COLLATE NOCASE)");
  if (!has_table) return has_table;
  if (!*has_table) return false;
  auto stmt = db.prepare("SELECT COALESCE(VALUE,'') FROM main.setting_preference WHERE CODE=?1 COLLATE NOCASE LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_text(1, setting_key); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  return switch_value_core(stmt->column_text(0)) == "1";
}

Result<bool> product_images_attached(Connection& db) {
  return query_bool(db, "SELECT EXISTS(SELECT 1 FROM pragma_database_list WHERE name='product_images')");
}

Result<void> product_images_setup(Connection& db, const fs::path& image_path) {
  if (auto attached = product_images_attached(db); attached && *attached) return {};
  // Tried on a connection of its own first: damage SQLite met through the
  // main connection would read as the main database's.
  if (auto readable = image_file_readable(image_path); !readable) return readable;
  owner_only_database_create(image_path.native());
  // Plain open: the product images database beside the shop's file, never the shop's file itself.
  if (auto done = run_statement(db, "ATTACH DATABASE ?1 AS product_images", {image_path.native()}); !done) return done;
  // Used by each failing step below, so that a refused or half-prepared image database does not
  // stay attached. SQLite refuses to detach a database that an open transaction is using, so this
  // needs a connection with none open.
  auto detach = [&db] { (void)db.exec("DETACH DATABASE product_images"); };
  // Looks at tables alone: an extra trigger or index does not make a file foreign, and a new file
  // without tables passes. It runs before the schema is created, so a foreign file gets no
  // product_image table.
  auto foreign = query_bool(db, "SELECT EXISTS(SELECT 1 FROM product_images.sqlite_schema WHERE type='table' "
                                "AND name <> 'product_image' AND name NOT LIKE 'sqlite_%')");
  if (!foreign) {
    detach();
    return std::unexpected(foreign.error());
  }
  if (*foreign) {
    detach();
    return fail(foreign_file_text);
  }
  // An attached database ends its journals in its own mode, not the main
  // connection's.
  if (auto ended = db.end_journals_in_place("product_images"); !ended) {
    detach();
    return ended;
  }
  if (auto created = db.exec(create_image_schema); !created) {
    detach();
    return created;
  }
  return {};
}

Result<void> product_images_attach(Connection& db, const fs::path& main_path) {
  auto enabled = product_images_enabled(db);
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return {};
  const fs::path image_path = product_images_path(main_path);
  // Read before the setup, which creates a missing file and would make a new image database look
  // old.
  const bool existed = image_file_exists(image_path);
  if (auto ready = product_images_setup(db, image_path); !ready) return ready;
  bool reset_sync_mark = !existed;
  // A file that was there but holds no photo counts as new too. When the query fails, the mark is
  // left alone.
  if (!reset_sync_mark) {
    auto has_rows = query_bool(db, "SELECT EXISTS(SELECT 1 FROM product_images.product_image)");
    reset_sync_mark = has_rows && !*has_rows;
  }
  if (reset_sync_mark) {
    // A new or empty image database: the next photo sync starts over.
    if (auto done = db.exec("UPDATE main.setting_preference SET VALUE='0' WHERE CODE='g_lastPhotoSync' "
                            "COLLATE NOCASE AND VALUE <> '0'");
        !done)
      return done;
  }
  return db.exec(create_view);
}

Result<void> product_images_sync_view(Connection& db, const fs::path& main_path) {
  auto has_view = query_bool(
      db, "SELECT EXISTS(SELECT 1 FROM temp.sqlite_schema WHERE type='view' AND name='st_item_picture')");
  if (!has_view) return std::unexpected(has_view.error());
  auto enabled = product_images_enabled(db);
  if (!enabled) return std::unexpected(enabled.error());
  // The setting can change through plain SQL or another connection, so it is compared with the
  // view afresh. On without a view attaches; off with a view drops the view but leaves the image
  // database attached; otherwise they agree and nothing runs.
  if (*enabled && !*has_view) return product_images_attach(db, main_path);
  if (!*enabled && *has_view) return db.exec("DROP VIEW temp.st_item_picture");
  return {};
}

Result<void> product_images_detach(Connection& db) {
  bool enabled = false;
  {
    auto step = [&]() -> Result<void> {
      // The write lock comes before the setting is read, so no other connection can switch storage
      // between the reading and the DELETE.
      if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
      auto on = product_images_enabled(db);
      if (!on) return std::unexpected(on.error());
      enabled = *on;
      if (!enabled) {
        if (auto done = db.exec("DELETE FROM product_images.product_image"); !done) return done;
      }
      return db.exec("COMMIT");
    };
    if (auto done = step(); !done) {
      rollback_if_open(db);
      return done;
    }
  }
  if (!enabled) {
    // VACUUM cannot run inside a transaction, so it waits for the COMMIT above, and it needs the
    // database still attached.
    if (auto done = db.exec("VACUUM product_images"); !done) return done;
  }
  return db.exec("DETACH DATABASE product_images");
}

Result<void> product_images_validate_file(const fs::path& path) {
  // Plain open: a product image database.
  auto db = Connection::open(path.native(), SQLITE_OPEN_READONLY);
  if (!db) return fail(fmt::format("Unable to open product image database: {}", db.error().message));
  // Preparing is enough to show that the table and its three columns exist. No row is read, so the
  // photos themselves are not judged.
  auto stmt = db->prepare("SELECT code, picture, lastmodified FROM product_image LIMIT 0");
  if (!stmt) return fail(fmt::format("Invalid product image database: {}", stmt.error().message));
  return {};
}

Result<void> product_images_copy_to_template(Connection& db, const fs::path& template_path) {
  // Its own BEGIN would fail inside the front end's transaction, and the
  // rollback after that failure would discard the front end's work.
  if (auto idle = require_autocommit(db); !idle) return idle;
  auto attached = product_images_attached(db);
  if (!attached || !*attached) return {};
  // Plain open: the template's database the pictures are copied into, never the shop's file.
  if (auto done = run_statement(db, "ATTACH DATABASE ?1 AS photo_template", {template_path.native()}); !done)
    return done;
  // Photos and setting change in one transaction. With the photos in its own table the template
  // has to read as off, or opening it would look for them in an image database. A missing setting
  // row already reads as off, so none is added.
  auto batch = db.exec(
      "BEGIN IMMEDIATE;"
      "INSERT OR REPLACE INTO photo_template.st_item_picture (code, picture, lastmodified) "
      "SELECT code, picture, lastmodified FROM product_images.product_image;"
      "UPDATE photo_template.setting_preference SET VALUE='0' WHERE CODE='g_separateProductImages' COLLATE NOCASE;"
      "COMMIT;");
  // The rollback comes first because DETACH is refused while the transaction is open. The template
  // is detached after success and failure alike, and the copy's error is returned ahead of the
  // detach's.
  if (!batch) rollback_if_open(db);
  auto detached = db.exec("DETACH DATABASE photo_template");
  if (!batch) return batch;
  return detached;
}

Result<void> product_images_setting_write(Connection& db, bool enabled) {
  const std::string value = enabled ? "1" : "0";
  const std::string key(setting_key);
  // SQLite counts the rows an UPDATE matched even when the value stays the same, so changes() is 0
  // when the row is missing, and writing a value twice adds no second row. The parameters swap
  // places between the two statements: value then key here, key then value in the INSERT.
  if (auto done = run_statement(db, "UPDATE main.setting_preference SET VALUE=?1 WHERE CODE=?2 COLLATE NOCASE",
                                {value, key});
      !done)
    return done;
  if (db.changes() > 0) return {};
  return run_statement(db, "INSERT INTO main.setting_preference (CODE,VALUE) VALUES (?1,?2)", {key, value});
}

namespace {

// Photos that never left the main table: only the setting changes.
Result<void> product_images_setting_only_off(Connection& db, const fs::path& main_path, const fs::path& image_path) {
  auto step = [&]() -> Result<void> {
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
    // Looked up again under the write lock, as another connection may have made the file since
    // product_images_move checked. The setting then stays as it is, and the view is aligned with
    // it after the COMMIT, where attaching is possible.
    if (!image_file_exists(image_path)) {
      if (auto written = product_images_setting_write(db, false); !written) return written;
    }
    if (auto committed = db.exec("COMMIT"); !committed) return committed;
    return product_images_sync_view(db, main_path);
  };
  if (auto done = step(); !done) {
    rollback_if_open(db);
    return done;
  }
  return {};
}

// The photos copied to the side they go to and the setting changed, in
// transactions of their own; false when another connection moved them
// meanwhile.
Result<bool> product_images_transfer(Connection& db, const fs::path& image_path, bool target) {
  // Attaching comes before the first BEGIN. After an error the open transaction is left for
  // product_images_move to roll back; a false result has already rolled back here.
  if (auto ready = product_images_setup(db, image_path); !ready) return std::unexpected(ready.error());
  if (target) {
    // First the copy is committed, before anything in the main database
    // changes.
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    auto on = product_images_enabled(db);
    if (!on) return std::unexpected(on.error());
    if (*on) {
      (void)db.exec("ROLLBACK");
      return false;
    }
    if (auto done = db.exec(copy_out); !done) return std::unexpected(done.error());
    if (auto done = db.exec("COMMIT"); !done) return std::unexpected(done.error());
  }
  // Another connection can take the lock between the two transactions, so the setting is read
  // again and verify_copy compares the copy with what the main table holds now.
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto now = product_images_enabled(db);
  if (!now) return std::unexpected(now.error());
  if (*now == target) {
    (void)db.exec("ROLLBACK");
    return false;
  }
  if (target) {
    auto differs = query_bool(db, verify_copy);
    if (!differs) return std::unexpected(differs.error());
    if (*differs) return fail(foreign_file_text);
    // The deletion, the temporary view and the setting share this transaction, so when one of them
    // fails the rollback brings back the photos and the old setting and removes the view.
    if (auto done = db.exec("DELETE FROM main.st_item_picture;"); !done) return std::unexpected(done.error());
    if (auto done = db.exec(create_view); !done) return std::unexpected(done.error());
  } else {
    // One transaction is enough here, because the image rows are just read; they are cleared after
    // the commit.
    if (auto done = db.exec(copy_back); !done) return std::unexpected(done.error());
  }
  if (auto written = product_images_setting_write(db, target); !written) return std::unexpected(written.error());
  if (auto done = db.exec("COMMIT"); !done) return std::unexpected(done.error());
  return true;
}

// The side the photos left is compacted; a failure is only a warning.
std::optional<std::string> product_images_compact_after_move(Connection& db, bool target) {
  if (target) {
    // The move is already committed, so a failure here becomes a warning text and not an error.
    if (auto compacted = db.exec("VACUUM main"); !compacted)
      return fmt::format("Photos were moved. The POS database could not be compacted: {}", compacted.error().message);
  } else {
    if (auto detached = product_images_detach(db); !detached)
      return fmt::format("Photos were moved. The old image database could not be compacted: {}",
                         detached.error().message);
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> product_images_move(Connection& db, const fs::path& main_path, bool target) {
  if (auto idle = require_autocommit(db); !idle) return std::unexpected(idle.error());
  const fs::path image_path = product_images_path(main_path);
  auto current = product_images_enabled(db);
  if (!current) return std::unexpected(current.error());
  if (*current == target) return std::nullopt;

  if (!target) {
    auto attached = product_images_attached(db);
    // With nothing attached and no file, the photos are still in the main table. The transfer's
    // setup would create an image file just to copy nothing from it.
    if ((!attached || !*attached) && !image_file_exists(image_path)) {
      if (auto done = product_images_setting_only_off(db, main_path, image_path); !done)
        return std::unexpected(done.error());
      return std::nullopt;
    }
  }

  auto moved = product_images_transfer(db, image_path, target);
  if (!moved) {
    // The rollback must come before the DETACH in undo_attach. A failed switch-off undoes no
    // attachment: the setting is still on, and the view must keep serving the photos.
    rollback_if_open(db);
    if (target) {
      if (auto attached = product_images_attached(db); attached && *attached) (void)db.exec(undo_attach);
    }
    return fail(fmt::format("Unable to move product photos: {}", moved.error().message));
  }

  // After a completed transfer the view already agrees. This matters when another connection made
  // the move: the view here follows the setting, and compaction is skipped.
  if (auto synced = product_images_sync_view(db, main_path); !synced) return std::unexpected(synced.error());
  if (!*moved) return std::nullopt;
  return product_images_compact_after_move(db, target);
}

void product_image_storage_set(LocalDb& local_db) {
  auto report = [](const std::string& text) {
    std::fputs(fmt::format("Product image storage setup: {}\n", text).c_str(), stderr);
  };
  auto guard = local_db.connection.acquire();
  if (!guard) {
    report(guard.error().message);
    return;
  }
  Connection& db = guard->connection();
  // The setting rows below must not land inside a transaction the front end
  // left open.
  if (auto idle = require_autocommit(db); !idle) {
    report(idle.error().message);
    return;
  }
  const std::string key(setting_key);
  // The row starts as '0' with its display columns, and the move below turns it to '1'. Left to
  // product_images_setting_write, a missing row would get just CODE and VALUE. A row already
  // present is kept.
  if (auto done = run_statement(db,
                                "INSERT INTO main.setting_preference "
                                "(CODE, VALUE, CATEGORY, DESCRIPTION, caption, inputType, seq, subGroup) "
                                "SELECT ?1, '0', '04.ITEM', 'Store product photos beside the POS database.', "
                                "'Save product images in a separate database', 'checkbox', 56, '' "
                                "WHERE NOT EXISTS (SELECT 1 FROM main.setting_preference WHERE CODE=?1 COLLATE NOCASE)",
                                {key});
      !done) {
    report(done.error().message);
    return;
  }
  if (auto done = db.exec("UPDATE main.setting_preference SET VALUE='0' WHERE CODE='g_backupIncludeProductImages' "
                          "COLLATE NOCASE");
      !done) {
    report(done.error().message);
    return;
  }
  auto moved = product_images_move(db, pos_db_path(local_db), true);
  if (!moved) {
    report(moved.error().message);
  } else if (*moved) {
    report(**moved);
  }
}

Result<std::optional<std::string>> pos_db_set_product_image_storage(LocalDb& local_db, bool enabled) {
  return with_shared_connection(
      local_db, [&](Connection& db) { return product_images_move(db, pos_db_path(local_db), enabled); });
}

}  // namespace vontrel::localdb
