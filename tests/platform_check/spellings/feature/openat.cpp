// reports: openat
#include <fcntl.h>
int f(const char* p) { return ::openat(AT_FDCWD, p, O_RDONLY); }
