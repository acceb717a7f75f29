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
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::localdb {

// Writes a new file atomically: a temporary file in the same folder, synced,
// then moved into place only when nothing exists there yet. Any failure
// leaves no file at `path`. Error: the system's text.
Result<void> write_new_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Supplies the bytes of the stored blank database template.
using BlankTemplateReader = std::function<Result<std::vector<std::uint8_t>>()>;

// Creates the main database when missing (from `initial_data`, else the blank
// template), then reopens the shared connection. Reply {ok, path, existed}.
Result<Json> pos_db_init(std::string_view window_label, const std::optional<std::vector<std::uint8_t>>& initial_data,
                         const BlankTemplateReader& read_blank_template);

// Points the run at another database file (a given path, else the dialog).
// Reply {ok, path}; ok false with an empty path when the dialog was closed.
Result<Json> open_pos_db_once(const std::optional<std::string>& path, OpenFileDialog& dialog);

// Reply {path, exists, sizeBytes}; never fails.
Json pos_db_exists();

}  // namespace vontrel::localdb
