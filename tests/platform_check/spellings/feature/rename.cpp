// reports: rename
#include <cstdio>
int f(const char* a, const char* b) { return std::rename(a, b); }
