// reports: unsetenv
#include <cstdlib>
int f() { return unsetenv("TZ"); }
