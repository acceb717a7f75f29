// reports: environ
#include <unistd.h>
char** f() { return environ; }
