// reports: mkdir
#include <sys/stat.h>
int f(const char* p) { return ::mkdir(p, 0755); }
