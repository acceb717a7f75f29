// reports: pwrite
#include <unistd.h>
// Writes at offset 0 and leaves the descriptor's own position unmoved.
long f(int fd, const char* b, unsigned long n) { return ::pwrite(fd, b, n, 0); }
