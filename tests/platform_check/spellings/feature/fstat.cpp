// reports: fstat
#include <sys/stat.h>
long f(int fd) {
  // Zeroed first, so the size has a defined value if fstat fails.
  struct stat info {};
  ::fstat(fd, &info);
  return info.st_size;
}
