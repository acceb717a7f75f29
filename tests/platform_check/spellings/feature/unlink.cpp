// reports: unlink
#include <unistd.h>
int f(const char* p) { return ::unlink(p); }
