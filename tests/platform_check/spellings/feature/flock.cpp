// reports: flock
#include <sys/file.h>
int f(int fd) { return flock(fd, LOCK_EX | LOCK_NB); }
