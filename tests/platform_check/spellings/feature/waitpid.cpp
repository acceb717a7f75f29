// reports: waitpid
#include <sys/wait.h>
int f(int pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // The raw wait status, not the exit code: exit(1) gives 256 on Linux.
  return status;
}
