#pragma once
// Reply records of the front-end commands (and of the routes that share
// them). Write them with to_json / to_json_text (record_io.hpp): compact,
// keys in the order below, every key present, an absent optional as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

struct OkReply {
  bool ok = false;
};

// The key is "cancelled" (two l) here, "canceled" in the dialog replies.
struct PrintPdfReply {
  bool ok = false;
  std::optional<std::string> printer;
  bool cancelled = false;
  std::optional<std::string> error;
};

struct UnzipReply {
  bool ok = false;
  std::vector<std::uint8_t> database;
};

struct SavedFileReply {
  bool ok = false;
  bool canceled = false;
  std::optional<std::string> path;
};

struct PrintersReply {
  std::vector<std::string> printers;
  std::string defaultPrinter;
  std::vector<std::string> raw;
  std::optional<std::string> error;
};

struct PathReply {
  bool ok = false;
  std::string path;
};

struct DatabaseFileReply {
  bool ok = false;
  std::string path;
  bool existed = false;
  // What the run's first opening of the database found: "none",
  // "applied", "setAside" or "refused", why (set aside, refused), and where
  // the copy of the file as it was is kept.
  std::string companions = "none";
  std::string companionsReason;
  std::optional<std::string> companionsKept;
  // Why the record beside the file cannot be written, when it cannot.
  std::optional<std::string> recordTrouble;
};

struct LaunchModeReply {
  bool ok = true;
  bool posMe = false;
};

struct DatabaseCheckReply {
  bool ok = false;
  std::string path;
  std::vector<std::string> messages;
};

struct QueryRowsReply {
  std::vector<std::string> columns;
  std::vector<Json> rows;
};

struct FileExistsReply {
  bool exists = false;
  std::string path;
  std::uint64_t sizeBytes = 0;
};

struct ExportDataReply {
  bool ok = false;
  std::vector<std::uint8_t> data;
};

struct WindowStateReply {
  bool ok = true;
  bool maximized = false;
  bool fullscreen = false;
};

struct ExecuteReply {
  bool ok = false;
  std::uint64_t changes = 0;
  std::int64_t lastInsertRowid = 0;
};

struct RecoverReply {
  bool ok = false;
  bool canceled = false;
  bool active = false;
  std::string path;
  std::string originalPath;
};

struct ShortcutStatusReply {
  bool ok = true;
  bool exists = false;
  std::string path;
};

struct ServiceStateReply {
  bool supported = false;
  bool installed = false;
  bool running = false;
  bool started = false;
  std::string state;
  std::optional<std::string> error;
};

struct LaunchReply {
  bool ok = false;
  std::string path;
  std::uint32_t processId = 0;
};

struct TemplatesReply {
  bool ok = false;
  std::string demoPath;
  std::string blankPath;
};

// The chosen restore file of `backup_select_restore_file`; the command
// answers null instead when the dialog was closed without a choice.
struct BackupFileChoice {
  std::string name;
  std::string path;
};

// The start of a migration step sequence (`pos_db_migration` begin): the
// session's token, null when the database is already at the version.
struct MigrationTokenReply {
  std::optional<std::string> token;
};

}  // namespace vontrel::records
