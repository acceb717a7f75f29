// reports: stat
#include <sys/stat.h>
bool f(const char* p) {
  // The struct keyword picks the type, as stat is also the function.
  struct stat info {};
  return stat(p, &info) == 0;
}
