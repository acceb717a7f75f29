// reports: getpwnam
#include <pwd.h>
bool f(const char* name) { return getpwnam(name) != nullptr; }
