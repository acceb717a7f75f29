#pragma once
// Product photos kept apart in a second SQLite file beside the main
// database, attached to the shared connection as `product_images` behind a
// temporary view named like the main table, and the move of the photos
// between the two places.
#include <filesystem>
#include <optional>
#include <string>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// "<stem>-images.sqlite" beside the main database file.
std::filesystem::path product_images_path(const std::filesystem::path& main_path);

// The setting g_separateProductImages, read from the main database.
Result<bool> product_images_enabled(Connection& db);
// Whether the image database is attached on this connection.
Result<bool> product_images_attached(Connection& db);

// Attaches the image database (created when missing) and makes sure it holds
// its table; a foreign file at that path is refused and left detached.
Result<void> product_images_setup(Connection& db, const std::filesystem::path& image_path);
// When the setting is on: attaches the image database and puts the temporary
// view and its triggers in front of the main table.
Result<void> product_images_attach(Connection& db, const std::filesystem::path& main_path);
// Brings the temporary view in line with the setting.
Result<void> product_images_sync_view(Connection& db, const std::filesystem::path& main_path);
// Detaches the image database (emptying and compacting it when the setting
// is off).
Result<void> product_images_detach(Connection& db);
// Tests that a file is a usable product image database (its own read-only
// connection).
Result<void> product_images_validate_file(const std::filesystem::path& path);
// Copies the kept-apart photos into a template database's own table and
// turns the setting off there.
Result<void> product_images_copy_to_template(Connection& db, const std::filesystem::path& template_path);

// Writes g_separateProductImages ("1"/"0"), inserting the row when missing.
Result<void> product_images_setting_write(Connection& db, bool enabled);

// Moves the photos to the wanted place and flips the setting with them.
// The value is a warning text when the photos moved but a compaction failed.
Result<std::optional<std::string>> product_images_move(Connection& db, const std::filesystem::path& main_path,
                                                       bool target);

// Turns separate photo storage on for a new main database. Takes the shared
// connection's lock itself; never fails its caller, problems go to stderr.
void product_image_storage_set(LocalDb& local_db);

// Body of the front end's storage switch on the shared connection.
Result<std::optional<std::string>> pos_db_set_product_image_storage(LocalDb& local_db, bool enabled);

}  // namespace vontrel::localdb
