#pragma once
// The processes running on this computer, as far as this user may see them,
// and ending one of them by its id.
#include <sys/types.h>

#include <string>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::platform {

struct RunningProcess {
  pid_t pid = 0;
  // The program's short name as the system keeps it ("chrome").
  std::string name;
  // The arguments, the program's own first, joined with single spaces.
  std::string command_line;
};

// Processes that end or hide their details while the list is read are left
// out; the error is for a list that cannot be read at all.
Result<std::vector<RunningProcess>> list_processes();

// Ends the process at once (it cannot catch or ignore the request).
Result<void> kill_process(pid_t pid);

}  // namespace vontrel::platform
