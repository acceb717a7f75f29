// reports: unlink
#include <unistd.h>
// The call to unlink appears only where the macro is expanded.
#define REMOVE_NAME(p) ::unlink(p)
int f(const char* p) { return REMOVE_NAME(p); }
