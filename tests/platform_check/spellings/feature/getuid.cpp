// reports: getuid
#include <unistd.h>
unsigned f() { return getuid(); }
