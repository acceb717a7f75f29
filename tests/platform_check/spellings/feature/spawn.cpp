// reports: posix_spawn
#include <spawn.h>
int f(const char* path, char* const* argv, char* const* envp) {
  pid_t pid;
  // Returns an error number rather than -1, and does not search PATH.
  return posix_spawn(&pid, path, nullptr, nullptr, argv, envp);
}
