#pragma once
// Database templates: complete SQLite files a main database starts from.
// Two images, "blank_database.sqlite" and "demo_database.sqlite", are built
// from db/*.sql and linked into the program; a file of the same name in the
// database folder's "templates" folder, or in a "static" folder, wins.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::localdb {

inline constexpr std::string_view blank_template_name = "blank_database.sqlite";
inline constexpr std::string_view demo_template_name = "demo_database.sqlite";

// The stored images, read-only.
std::span<const std::uint8_t> blank_database_image();
std::span<const std::uint8_t> demo_database_image();

// Where a lookup searches, in this order: `templates_folder`, then "static"
// inside the resource folder (when the shell knows one), then "static"
// inside the working folder.
struct TemplateSources {
  std::filesystem::path templates_folder;
  std::optional<std::filesystem::path> resource_folder;
  std::filesystem::path working_folder;
};

// "templates" inside the folder that holds the main database file.
std::filesystem::path sqlite_templates_folder(const std::filesystem::path& database_folder);

// Sources for a database folder: the working folder is the process's current
// folder, "." when it cannot be read.
TemplateSources template_sources(const std::filesystem::path& database_folder,
                                 std::optional<std::filesystem::path> resource_folder);

// The whole template file: the first candidate that exists (file or folder),
// else a copy of the stored image of that exact name. No header check.
Result<std::vector<std::uint8_t>> sqlite_template_read(const TemplateSources& sources, std::string_view name);

// The templates folder joined with the name, creating the folder (and its
// parents) on the way. Nothing is written to the file.
Result<std::filesystem::path> sqlite_template_path(const std::filesystem::path& templates_folder,
                                                   std::string_view name);

// Puts template bytes in place of the main database (the restore from bytes,
// with backupBeforeReplace on) and answers the main database's path text.
using RestoreSqliteBytes =
    std::function<Result<std::string>(std::vector<std::uint8_t> bytes, bool backup_before_replace)>;
// Sets up product image storage for the new database; reports its own problems.
using ProductImageStorageSet = std::function<void()>;

// Body of the command pos_db_load_static: reads and checks the named
// template, hands it to the restore, then sets up image storage. The main
// database's path text (the file existed: the restore put it there).
Result<std::string> pos_db_load_static(const TemplateSources& sources, std::string_view filename,
                                       const RestoreSqliteBytes& restore,
                                       const ProductImageStorageSet& image_storage_set);

// Body of the command pos_db_blank_template: the blank template's bytes, in
// file order, without a header check.
Result<std::vector<std::uint8_t>> pos_db_blank_template(const TemplateSources& sources);

}  // namespace vontrel::localdb
