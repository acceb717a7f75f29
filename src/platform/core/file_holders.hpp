#pragma once
// Which processes have a file open. On Linux a file can be renamed over or
// unlinked while another process still writes into it, so code that deletes
// or replaces a file asks first.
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

// Whether another process holds a byte-range lock on the file, read from the
// system's list of locks: the file itself is never opened here, since closing
// a descriptor of a file drops every lock this process holds on it. None when
// the list cannot be read; false for a file that cannot be found.
std::optional<bool> other_process_locks_file(const std::filesystem::path& path);

}  // namespace vontrel::platform
