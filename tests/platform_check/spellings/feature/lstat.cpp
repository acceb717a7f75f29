// reports: lstat
#include <sys/stat.h>
bool f(const char* p) {
  struct stat info {};
  // Looks at a link itself, so a dangling one still gives true.
  return ::lstat(p, &info) == 0;
}
