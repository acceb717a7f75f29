// reports: link
#include <unistd.h>
int f(const char* a, const char* b) { return ::link(a, b); }
