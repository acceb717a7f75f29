// reports: getenv
#include <stdlib.h>
const char* f(void) { return getenv("HOME"); }
