// reports: statfs
#include <sys/vfs.h>
bool f(const char* p) {
  struct statfs info {};
  // Describes the filesystem that holds the path; a missing path gives false.
  return statfs(p, &info) == 0;
}
