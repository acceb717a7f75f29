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

}  // namespace vontrel::platform
