// reports: open
#include <fcntl.h>
int f(const char* p) { return ::open64(p, O_RDONLY); }
