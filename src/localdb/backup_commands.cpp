#include "localdb/backup_commands.hpp"

#include <nlohmann/json.hpp>

#include <span>
#include <utility>

#include "commands/arg_types.hpp"
#include "localdb/backup_reader.hpp"
#include "localdb/backup_restore.hpp"
#include "localdb/entry_replies.hpp"
#include "localdb/local_db.hpp"
#include "localdb/local_backup.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "platform/core/memory.hpp"
#include "records/localdb_requests.hpp"
#include "records/replies.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

using commands::AppHandle;

DownloadFolderResolver downloads_of(const AppHandle& app) {
  return [&app] { return app.download_dir(); };
}

// A restore's reply: the file it put in place existed.
Result<Json> restored_file_reply(Result<std::string> path) {
  return shaped(std::move(path), [](std::string restored) { return database_file_reply(std::move(restored), true); });
}

Result<Json> saved_file_reply(Result<fs::path> path) {
  if (!path) return std::unexpected(std::move(path.error()));
  return records::to_json(records::SavedFileReply{true, false, path_text(*path)});
}

}  // namespace

void backup_select_folder_entry(CommandCall call) {
  auto chosen = call.app().choose_folder("Select Backup Save Folder");
  if (!chosen) return call.resolve(records::to_json(records::SavedFileReply{false, true, std::nullopt}));
  call.resolve(records::to_json(records::SavedFileReply{true, false, path_text(*chosen)}));
}

void backup_get_target_folders_entry(CommandCall call) {
  auto folders = call.required("folders", commands::text_list_arg);
  if (!folders) return call.reject(folders.error().message);
  auto targets = backup_target_folders(*folders, downloads_of(call.app()));
  if (!targets) return call.reject(targets.error().message);
  Json reply = Json::array();
  for (const auto& target : *targets) reply.push_back(path_text(target));
  call.resolve(reply);
}

void backup_local_folders_entry(CommandCall call) {
  AppHandle& app = call.app();
  LocalDb& local_db = call.state<LocalDb>();
  auto req = call.required("req", records::read_from_value<records::BackupFoldersRequest>);
  if (!req) return call.reject(req.error().message);
  BackupFoldersInput input{std::move(req->folders), std::move(req->companyName), std::move(req->counterId),
                           req->automatic};
  std::move(call).run_blocking(
      [&app, &local_db, input = std::move(input)]() -> Result<Json> {
        if (auto done = local_backup_to_folders(local_db, input, downloads_of(app)); !done)
          return std::unexpected(std::move(done.error()));
        return records::to_json(records::OkReply{true});
      },
      "Local backup task failed: {}");
}

void backup_full_to_downloads_entry(CommandCall call) {
  AppHandle& app = call.app();
  LocalDb& local_db = call.state<LocalDb>();
  auto filename = call.required("filename", commands::text_arg);
  if (!filename) return call.reject(filename.error().message);
  std::move(call).run_blocking(
      [&app, &local_db, filename = std::move(*filename)] {
        return saved_file_reply(full_backup_to_downloads(local_db, filename, downloads_of(app)));
      },
      "Backup task failed: {}");
}

// The archive's bytes take the first part of their text's room. The rest of
// that text, two to three times the archive, goes back to the system before
// the database is expanded beside the archive.
void text_after_bytes_release(shared::HeldText& text, std::span<const std::uint8_t> bytes) {
  const std::span<char> room = text.writable();
  const auto* end = reinterpret_cast<const char*>(bytes.data() + bytes.size());
  if (room.empty() || end < room.data() || end > room.data() + room.size()) return;
  const auto after = static_cast<std::size_t>(end - room.data());
  platform::pages_release(room.data() + after, room.size() - after);
}

// The database a backup holds; the archive and the argument text are gone
// before the answer is built.
Result<std::vector<std::uint8_t>> unzipped_database(CommandCall& call) {
  auto req = call.required_in_place("req", records::read_from_writable_argument<records::UnzipRequest>);
  if (!req) return std::unexpected(std::move(req.error()));
  shared::HeldText text = call.take_arguments();
  if (req->data.in_text()) text_after_bytes_release(text, req->data.bytes());
  return backup_unzip_sqlite(req->data.bytes(), unzip_database_limit);
}

void backup_unzip_sqlite_entry(CommandCall call) {
  auto database = unzipped_database(call);
  if (!database) return call.reject(database.error().message);
  // The database moves into the answer (the record would hold a copy).
  Json reply = records::to_json(records::UnzipReply{true, {}});
  reply["database"] = Json::binary(std::move(*database));
  call.resolve(std::move(reply));
}

void backup_save_before_restore_entry(CommandCall call) {
  auto req = call.required("req", records::read_from_argument<records::SaveBeforeRestoreRequest>);
  if (!req) return call.reject(req.error().message);
  call.drop_arguments();
  std::optional<std::string_view> filename;
  if (req->filename) filename = *req->filename;
  auto saved = saved_file_reply(backup_save_before_restore(req->data, filename, downloads_of(call.app())));
  call.answer(saved);
}

void backup_select_restore_file_entry(CommandCall call) {
  auto chosen = call.app().database_file_dialog().choose_file("Select Vontrel Backup File",
                                                              {{"Vontrel backup", {"zip", "sqlite", "db", "sqlite3"}}});
  if (!chosen) return call.resolve(Json(nullptr));
  call.resolve(records::to_json(records::BackupFileChoice{path_text(chosen->filename()), path_text(*chosen)}));
}

void backup_release_restore_file_entry(CommandCall call) {
  auto path = call.required("path", commands::text_arg);
  if (!path) return call.reject(path.error().message);
  call.resolve(Json(nullptr));
}

void pos_db_restore_entry(CommandCall call) {
  // The bytes are read into the argument text's own room, so the text and
  // the bytes never stand side by side; the text goes with them.
  auto req = call.required_in_place("req", records::read_from_writable_argument<records::PosDbRestoreRequest>);
  if (!req) return call.reject(req.error().message);
  shared::HeldText text = call.take_arguments();
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db, req = std::move(*req), text = std::move(text)] {
    return restored_file_reply(pos_db_restore_data(local_db, req.data.bytes(), req.backupBeforeReplace));
  });
}

void pos_db_restore_backup_bytes_entry(CommandCall call) {
  auto bytes = call.take_bytes();
  if (!bytes) return call.reject("Expected backup bytes");
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_database([&local_db, bytes = std::move(*bytes)] {
    return restored_file_reply(restore_backup_bytes(local_db, bytes, true));
  });
}

void pos_db_restore_backup_path_entry(CommandCall call) {
  auto path = call.required("path", commands::text_arg);
  if (!path) return call.reject(path.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  std::move(call).run_blocking(
      [&local_db, path = std::move(*path)] { return restored_file_reply(pos_db_restore_backup_path(local_db, path)); },
      "Restore task failed: {}");
}

void pos_db_recover_entry(CommandCall call) {
  AppHandle& app = call.app();
  LocalDb& local_db = call.state<LocalDb>();
  auto req = call.required("req", records::read_from_value<records::PosDbRecoverRequest>);
  if (!req) return call.reject(req.error().message);
  std::move(call).run_database([&app, &local_db, other = req->other.value_or(false)]() -> Result<Json> {
    auto outcome = pos_db_recover_run(local_db, other, app.database_file_dialog(),
                                      recovery_tool_sources(app.resource_dir()));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return records::to_json(records::RecoverReply{outcome->ok, outcome->canceled, outcome->active,
                                                  std::move(outcome->path), std::move(outcome->original_path)});
  });
}

}  // namespace vontrel::localdb
