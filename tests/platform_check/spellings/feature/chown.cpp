// reports: chown
#include <unistd.h>
int f(const char* p) { return ::chown(p, 0, 0); }
