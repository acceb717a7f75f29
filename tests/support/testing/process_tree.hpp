#pragma once
// The processes a test's program started, read from /proc, for the tests
// that end a program whose own children outlive it (a browser's helpers)
// or that look at what a program started. Their ends:
// wait_for_process_end (program_runner.hpp).
#include <sys/types.h>

#include <vector>

namespace vontrel::testing {

// The processes whose parent is `parent` now.
std::vector<pid_t> children_of(pid_t parent);

// `root`'s children, theirs, and so on, parents before their children.
std::vector<pid_t> descendants_of(pid_t root);

}  // namespace vontrel::testing
