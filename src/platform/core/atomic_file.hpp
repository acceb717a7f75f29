#pragma once
// Writing a file so that readers and a crash see either the old content or
// the whole new one, and renaming without replacing. Errors are the system's
// own texts ("File exists" for a taken name).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::platform {

enum class ExistingFile {
  replace,  // the new content takes the name's place in one step
  refuse,   // a taken name fails with "File exists" and stays as it was
};

struct AtomicWriteOptions {
  ExistingFile existing = ExistingFile::replace;
  unsigned mode = 0644;  // permissions of a new file (the umask applies)
};

// Writes the bytes to a hidden temporary file in the target's folder,
// flushes it, renames it to the target and flushes the folder. On failure
// nothing of the temporary file is left behind.
Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                   AtomicWriteOptions options = {});
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                   AtomicWriteOptions options = {});

// Moves `from` to `to` unless `to` exists: false (and `from` untouched) when
// the name is taken. On file systems without an atomic no-replace rename a
// hard link stands in for it, and where links are missing too the name is
// claimed by creating it and only that claim is renamed over (a crash
// between the two leaves an empty file at `to`, `from` whole).
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps the two names' files in one step: each name then holds what the
// other held. Both must exist. False, with both names as they were, on a
// file system that cannot swap names (FAT, exFAT, many FUSE ones).
Result<bool> exchange_files(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vontrel::platform
