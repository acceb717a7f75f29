// reports: lseek
#include <unistd.h>
long f(int fd) { return ::lseek(fd, 0, SEEK_SET); }
