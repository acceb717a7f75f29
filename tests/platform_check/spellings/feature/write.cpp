// reports: write
#include <unistd.h>
// May write fewer than n bytes; the returned count tells how many.
long f(int fd, const char* b, unsigned long n) { return ::write(fd, b, n); }
