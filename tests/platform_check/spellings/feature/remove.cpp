// reports: remove
#include <cstdio>
int f(const char* p) { return std::remove(p); }
