#pragma once
// Template staging: the active main database turned into the two database
// templates of its folder ("demo_database.sqlite" keeps the records,
// "blank_database.sqlite" keeps only the configuration), and the receipt
// designs pushed into the receipt master database on the way.
//
// Lock order: the save lock is held for the whole run and is taken before
// the shared connection's lock, which is held only while the active
// database is compacted, copied and read for the receipt sync.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

inline constexpr const char* template_save_lock_poisoned_text = "SQLite template save lock poisoned";
// The accounting database file name a new counter starts with.
inline constexpr const char* template_accounting_db_filename = "c:\\morvek\\ardenoaccounting\\db\\acc-0001.fdb";

// The receipt master database's path setting: the environment variable
// VONTREL_RECEIPT_MASTER_DATABASE when it is set and not empty, else
// <home>/lumacrest/vontrel7-fb/vontrel-0001.sqlite (the Windows form is
// C:\lumacrest\vontrel7-fb\vontrel-0001.sqlite); an empty path when no home
// folder is known.
inline constexpr const char* receipt_master_variable = "VONTREL_RECEIPT_MASTER_DATABASE";
std::filesystem::path receipt_master_path_setting();

// The staging state of one program run.
struct TemplateStaging {
  explicit TemplateStaging(std::filesystem::path receipt_master = receipt_master_path_setting())
      : receipt_master_path(std::move(receipt_master)) {}
  TemplateStaging(const TemplateStaging&) = delete;
  TemplateStaging& operator=(const TemplateStaging&) = delete;

  // The database that follows the receipt designs of the staged database.
  std::filesystem::path receipt_master_path;
  // One staging at a time. Poisoned when a run ends by an exception.
  std::mutex save_lock;
  std::atomic<bool> save_lock_poisoned{false};
};

struct StagedTemplates {
  std::filesystem::path demo_path;
  std::filesystem::path blank_path;
};

// Stages both templates into the templates folder of the active database's
// folder. A failure before the final renames leaves both templates as they
// were; the staging folder is removed on every way out.
Result<StagedTemplates> sqlite_templates_stage(LocalDb& local_db, TemplateStaging& staging);

// At start-up: removes the staging folders in the templates folder whose
// staging process has ended (a staging folder without its owner's mark counts
// as ended).
void template_staging_leftovers_clean(const std::filesystem::path& templates_folder);

// Drops the users' PIN column with its triggers, index and settings (and the
// start-up migration table) when the copy has that column; nothing otherwise.
Result<void> template_pin_cleanup(Connection& db);
// Whether the copy has the dining table table fnb_table.
Result<bool> fnb_table_exists(Connection& db);

}  // namespace vontrel::localdb
