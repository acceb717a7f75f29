// reports: chmod
#include <sys/stat.h>
int f(const char* p) { return ::chmod(p, 0600); }
