// reports: realpath
#include <cstdlib>
char* f(const char* p) { return ::realpath(p, nullptr); }
