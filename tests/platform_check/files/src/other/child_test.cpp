#include <csignal>
#include <cstdlib>
int f(int pid) {
  ::setenv("A", "1", 1);
  return ::kill(pid, SIGKILL);
}
const char* status = "/proc/self/status";
