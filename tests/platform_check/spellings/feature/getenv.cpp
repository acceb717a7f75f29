// reports: getenv
#include <cstdlib>
const char* f() { return std::getenv("HOME"); }
