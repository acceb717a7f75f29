/*
 * Finds the processes below a given one by scanning /proc and comparing parents. descendants_of
 * repeats the scan for each process it finds, so the result is no single snapshot: a process whose
 * parent ends meanwhile gets another parent and can be missed.
 */
#include "testing/process_tree.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace vontrel::testing {
namespace {

// The parent of a process, from its stat line: it follows the state, after
// the name, which is in parentheses and may hold any character.
bool read_parent(pid_t pid, pid_t& parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The last parenthesis ends the name: for "12 (a) b) S 7", the fields read are "S" and 7.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(line.substr(name_end + 1));
  char state = 0;
  return static_cast<bool>(fields >> state >> parent);
}

}  // namespace

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    pid_t its_parent = 0;
    // A process may end between the listing and this read; it is then left out.
    if (read_parent(pid, its_parent) && its_parent == parent) children.push_back(pid);
  }
  return children;
}

// A child is recorded before its own children are looked for, which puts parents first. If the
// root has A and B, and A has C, the result is A, B, C, without the root.
std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (const pid_t child : children_of(parent)) {
      // A pid met again is not followed twice.
      if (std::find(found.begin(), found.end(), child) != found.end()) continue;
      found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

}  // namespace vontrel::testing
