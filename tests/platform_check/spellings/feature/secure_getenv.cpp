// reports: secure_getenv
#include <cstdlib>
const char* f() { return secure_getenv("HOME"); }
