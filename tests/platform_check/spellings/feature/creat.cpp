// reports: creat
#include <fcntl.h>
int f(const char* p) { return ::creat(p, 0600); }
