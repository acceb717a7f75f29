#pragma once
// Making sure the main database exists, choosing another database file for
// this run, and describing the file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "localdb/file_dialog.hpp"
#include "localdb/shop_database_open.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// Writes a new file atomically: a temporary file in the same folder, synced,
// then moved into place only when nothing exists there yet. Any failure
// leaves no file at `path`. The file is readable by its owner only: local
// databases hold passwords and client secrets in their settings. Error: the
// system's text.
Result<void> write_new_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Supplies the bytes of the stored blank database template.
using BlankTemplateReader = std::function<Result<std::vector<std::uint8_t>>()>;

// The main database after its creation: its path and whether the file was
// there before.
struct DatabaseFile {
  std::string path;
  bool existed = false;
  // What the opening did with companion files that were left beside it.
  CompanionReport companions;
  // Why the record beside the file cannot be written, when it cannot.
  std::optional<std::string> record_trouble;
};

// Creates the main database when missing (from `initial_data`, else the blank
// template), then reopens the shared connection.
Result<DatabaseFile> pos_db_init(LocalDb& local_db, std::string_view window_label,
                                 const std::optional<std::vector<std::uint8_t>>& initial_data,
                                 const BlankTemplateReader& read_blank_template);

// Points the run at another database file (a given path, else the dialog).
// The path text of the file now open; none when the dialog was closed.
Result<std::optional<std::string>> open_pos_db_once(LocalDb& local_db, const std::optional<std::string>& path,
                                                    OpenFileDialog& dialog);

struct DatabaseFileInfo {
  std::string path;
  bool exists = false;
  std::uint64_t size_bytes = 0;  // 0 when the file does not exist
};

// The active main database file; never fails.
DatabaseFileInfo pos_db_exists(const LocalDb& local_db);

}  // namespace vontrel::localdb
