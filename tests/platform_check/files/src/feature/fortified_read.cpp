#include <unistd.h>
int f(int fd, unsigned n) {
  char b[16];
  return (int)read(fd, b, n) + b[0];
}
