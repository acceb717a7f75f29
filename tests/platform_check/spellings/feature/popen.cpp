// reports: popen
#include <cstdio>
bool f(const char* command) {
  // A stream here means the shell started, not that the command succeeded.
  FILE* pipe = ::popen(command, "r");
  return pipe != nullptr;
}
