// reports: rmdir
#include <unistd.h>
int f(const char* p) { return rmdir(p); }
