// reports: ioctl
#include <sys/ioctl.h>
int f(int fd) {
  int n = 0;
  ioctl(fd, FIONREAD, &n);
  return n;
}
