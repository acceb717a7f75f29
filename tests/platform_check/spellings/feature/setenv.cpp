// reports: setenv
#include <cstdlib>
int f() { return ::setenv("TZ", "UTC0", 1); }
