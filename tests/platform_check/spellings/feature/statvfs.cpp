// reports: statvfs
#include <sys/statvfs.h>
bool f(const char* p) {
  struct statvfs info {};
  // Zero is success, so the comparison turns it into true.
  return ::statvfs(p, &info) == 0;
}
