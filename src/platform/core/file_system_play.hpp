#pragma once
// For tests: this process's file calls answer as a file system that lacks
// some of them does (FAT, exFAT, FUSE and network file systems), and the
// flushes of a file's data this process asked for are counted, so a test
// sees a flush left out without crashing the machine.
#include <cstdint>

namespace vontrel::platform {

struct FileSystemLacks {
  bool exchange = false;           // renameat2 RENAME_EXCHANGE: EINVAL
  bool no_replace_rename = false;  // renameat2 RENAME_NOREPLACE: EINVAL
  bool hard_links = false;         // link(2): EPERM
  bool owners = false;             // every file reads as the mount's, not its writer's
};

// Holds until the next call; the default lacks nothing.
void play_file_system_lacks(FileSystemLacks lacks);
FileSystemLacks played_file_system_lacks();

// The flushes of a file's data (sync_file) this process asked for so far.
std::uint64_t file_syncs_asked();
void note_file_sync_asked();

}  // namespace vontrel::platform
