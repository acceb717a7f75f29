// reports: system
#include <cstdlib>
int f(const char* command) { return std::system(command); }
