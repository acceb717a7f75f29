// reports: mkstemp
#include <cstdlib>
int f(char* pattern) { return ::mkstemp(pattern); }
