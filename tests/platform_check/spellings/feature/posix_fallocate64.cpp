// reports: posix_fallocate
// The large-file form at an address of its own in the C library.
#include <fcntl.h>
int f(int fd) { return ::posix_fallocate64(fd, 0, 4096); }
