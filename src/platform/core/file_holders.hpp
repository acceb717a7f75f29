#pragma once
// Which processes have a file open. On Linux a file can be renamed over or
// unlinked while another process still writes into it, so code that deletes
// or replaces a file asks first.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vontrel::platform {

// Whether this process has the file open (any descriptor, also one that a
// library such as SQLite keeps). False for a file that cannot be found.
bool this_process_holds_file(const std::filesystem::path& path);

// The id of another process that has the file open, or none. Processes
// whose open files this user may not see (other users') count as not
// holding it.
std::optional<int> other_process_holding_file(const std::filesystem::path& path);

// Whether another process holds a byte-range lock anywhere in the file. The
// file is opened for the question, and closing that descriptor drops every
// byte-range lock this process holds on it: the caller makes sure it holds
// none (no connection of its own to the file). None when the file cannot be
// opened for other reasons than its absence; false for a missing file.
std::optional<bool> other_process_locks_file(const std::filesystem::path& path);

// Where a file this process has open (told by its device and inode) is now,
// as the system names the open file: a rename of it or of any folder above
// it is followed. `removed`: no name leads to it any more.
struct OpenFilePlace {
  std::filesystem::path path;
  bool removed = false;
};
std::optional<OpenFilePlace> this_process_open_file_place(std::uint64_t device, std::uint64_t inode);

}  // namespace vontrel::platform
