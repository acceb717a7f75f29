// reports: symlink
#include <unistd.h>
int f(const char* a, const char* b) { return symlink(a, b); }
