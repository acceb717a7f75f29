#include <sys/stat.h>
int g(int fd) { return ::fchmod(fd, 0600); }
