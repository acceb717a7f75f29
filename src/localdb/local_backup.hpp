#pragma once
// Backups the front end asks for: the manual and automatic backups into the
// user's backup folders, the full backup into Downloads, and the saved copy
// of a backup before a restore.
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

struct LocalDb;

// Finds the user's Downloads folder (the shell's path resolver).
using DownloadFolderResolver = std::function<Result<std::filesystem::path>()>;

struct BackupFoldersInput {
  std::vector<std::string> folders;
  std::string company_name;
  std::string counter_id;
  bool automatic = false;
};

// The non-blank entries, untrimmed and in order; Downloads when none.
Result<std::vector<std::filesystem::path>> backup_target_folders(const std::vector<std::string>& folders,
                                                                 const DownloadFolderResolver& downloads);

// The company name of a manual archive's name: letters, digits and spaces.
std::string backup_clean_company_name(std::string_view company_name);
// The counter id of a manual archive's name: without blanks and brackets
// around it, and with no character that could leave the target folder.
std::string backup_clean_counter_id(std::string_view counter_id);
// "Vontrel_Backup_{} - {} {} - {:04}.zip"
std::string manual_backup_name(std::string_view company, std::string_view counter, std::string_view date,
                               std::uint64_t number);

// Body of backup_local_folders.
Result<void> local_backup_to_folders(LocalDb& local_db, const BackupFoldersInput& input,
                                     const DownloadFolderResolver& downloads);

// Body of backup_full_to_downloads: the path of the new archive.
Result<std::filesystem::path> full_backup_to_downloads(LocalDb& local_db, std::string_view filename,
                                                       const DownloadFolderResolver& downloads);

// Body of backup_save_before_restore: the path of the saved file.
Result<std::filesystem::path> backup_save_before_restore(std::span<const std::uint8_t> data,
                                                         std::optional<std::string_view> filename,
                                                         const DownloadFolderResolver& downloads);

}  // namespace vontrel::localdb
